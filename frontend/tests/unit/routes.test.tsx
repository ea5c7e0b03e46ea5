import { render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { describe, expect, it } from 'vitest';
import '@/lib/i18n';
import { App } from '@/components/App';
import { NOT_FOUND_TITLE } from '@/pages/not-found';

function renderAt(path: string) {
  return render(
    <MemoryRouter initialEntries={[path]}>
      <App />
    </MemoryRouter>,
  );
}

describe('routes', () => {
  it('shows the startup screen until the first frame, then the page', async () => {
    const { container } = renderAt('/setting');
    expect(screen.getByText('Starting Trovia...')).toBeInTheDocument();
    expect(await screen.findByRole('main')).toHaveAttribute('data-page', 'setting');
    expect(container.querySelector('[data-startup-screen]')).toBeNull();
  });

  // Outside the shell nobody is signed in: the pages that need a user hand over to /auth.
  it.each([
    ['/', 'auth'],
    ['/search', 'auth'],
    ['/setting', 'setting'],
    ['/auth', 'auth'],
  ])('%s renders the %s frame', async (path, page) => {
    renderAt(path);
    expect(await screen.findByRole('main')).toHaveAttribute('data-page', page);
  });

  it.each(['/nowhere', '/search/deeper', '/404.html'])('%s renders the not-found view', async (path) => {
    renderAt(path);
    expect(await screen.findByRole('heading', { name: '404' })).toBeInTheDocument();
    expect(screen.getByText('This page could not be found.')).toBeInTheDocument();
    // The title is set by an effect, which may run after the heading is painted.
    await waitFor(() => expect(document.title).toBe(NOT_FOUND_TITLE));
  });
});
