// The registration form's send-code button against the fake account server: disabled without
// an address, then 60s, 59s, ... 1s on a fake clock, then "Resend Code"; a refused send leaves
// the countdown idle and the button usable.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import '@/lib/i18n';
import { loadAuth, useAuthSuite } from './auth-harness';

useAuthSuite();

// Lets the fake server's reply through: it settles on promises and I/O callbacks, never on the
// faked timers.
async function settleRequests() {
  for (let i = 0; i < 20; i++) await act(() => new Promise<void>((resolve) => setImmediate(resolve)));
}

async function renderRegister() {
  const h = await loadAuth();
  const { RegisterForm } = await import('@/components/auth/RegisterForm');
  render(<RegisterForm onSuccess={() => {}} onSwitchToLogin={() => {}} />);
  const send = () => screen.getByRole('button', { name: /Send Code|Resend Code|Sending|\d+s/ });
  return { ...h, send };
}

describe('registration send-code button', { timeout: 30000 }, () => {
  it('counts down a second at a time after a sent code, then offers a resend', async () => {
    const { send, server } = await renderRegister();
    expect(send()).toBeDisabled();
    expect(send()).toHaveTextContent('Send Code');

    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    fireEvent.change(screen.getByLabelText('Email'), { target: { value: 'new@example.com' } });
    expect(send()).toBeEnabled();
    fireEvent.click(send());
    await settleRequests();
    expect(server.requestsTo('/api/user/send-verification-code').map((r) => r.body)).toEqual([
      { email: 'new@example.com' },
    ]);
    expect(screen.getByText('Verification code sent to your email')).toBeInTheDocument();

    const labels = [send().textContent];
    for (let i = 0; i < 60; i++) {
      await act(() => vi.advanceTimersByTimeAsync(1000));
      labels.push(send().textContent);
    }
    expect(labels.slice(0, 3)).toEqual(['60s', '59s', '58s']);
    expect(labels[59]).toBe('1s');
    expect(labels[60]).toBe('Resend Code');
    expect(send()).toBeEnabled();

    // With the address emptied the button waits again.
    fireEvent.change(screen.getByLabelText('Email'), { target: { value: '' } });
    expect(send()).toBeDisabled();
  });

  it('a refused send shows its message and starts no countdown', async () => {
    const { send, server } = await renderRegister();
    server.override('/user/send-verification-code', { status: 200, body: { _success: false, _msg: '发送太频繁' } });
    fireEvent.change(screen.getByLabelText('Email'), { target: { value: 'new@example.com' } });
    fireEvent.click(send());
    expect(await screen.findByText('发送太频繁', { selector: '[data-code-error]' })).toBeInTheDocument();
    expect(send()).toHaveTextContent('Send Code');
    expect(send()).toBeEnabled();

    // An address that is none is refused before anything is sent.
    fireEvent.change(screen.getByLabelText('Email'), { target: { value: 'new@example' } });
    fireEvent.click(send());
    expect(screen.getByText('Please enter a valid email address', { selector: '[data-code-error]' })).toBeInTheDocument();
    expect(server.requestsTo('/api/user/send-verification-code')).toHaveLength(1);
  });
});
