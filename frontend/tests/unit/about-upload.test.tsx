import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import '@/lib/i18n';
import { FIXTURE_USER } from '../fake-account-server.mjs';
import { loadAuth, settle, type AuthHarnessOptions, useAuthSuite } from './auth-harness';

useAuthSuite();

// The first test compiles the page's modules: slow on a busy machine.
const PAGE_TEST = { timeout: 30000 };

// The about tab with `user` signed in (or nobody), over the fake shell and account server.
async function openAbout(user: { name?: string; email?: string } | null, options: AuthHarnessOptions = {}) {
  const h = await loadAuth({
    storedToken: user ? 'tok-u' : undefined,
    persisted: { state: { user, isAuthenticated: !!user }, version: 0 },
    ...options,
  });
  await h.store.tokenLoaded;
  const { AboutTab } = await import('@/components/settings/AboutTab');
  const notify = vi.fn();
  render(<AboutTab notify={notify} />);
  const button = await screen.findByRole('button', { name: 'Upload Log' });
  const uploads = () => h.calls.filter((c) => c.command === 'upload_logs').map((c) => c.args);
  return { ...h, notify, button, uploads };
}

describe('log upload', PAGE_TEST, () => {
  it.each([
    ['name and e-mail', { name: 'Ann', email: 'ann@example.com' }, { username: 'Ann', email: 'ann@example.com' }],
    ['an empty name: the e-mail stands in', { name: '', email: 'ann@example.com' }, { username: 'ann@example.com', email: 'ann@example.com' }],
    ['no e-mail: null, never a missing key', { name: 'Ann' }, { username: 'Ann', email: null }],
  ])('%s', async (_name, user, sent) => {
    const h = await openAbout(user);
    fireEvent.click(h.button);
    await waitFor(() => expect(h.notify).toHaveBeenCalledWith('Logs uploaded successfully'));
    expect(h.uploads()).toEqual([{ ...sent, serverUrl: 'https://logs.example.test' }]);
    expect(Object.keys(h.uploads()[0])).toContain('email');
    expect(h.server.requestsTo('/api/system/globalConfig')[0]).toMatchObject({ method: 'GET', authorization: 'tok-u' });
    expect(h.logLines()).toEqual([`info 用户 ${sent.username} 上传日志成功`]);
  });

  it('a configuration without logServerUrl uploads with serverUrl null', async () => {
    const h = await openAbout({ name: 'Ann', email: FIXTURE_USER.email });
    h.server.globalConfig = null;
    fireEvent.click(h.button);
    await waitFor(() => expect(h.uploads()).toHaveLength(1));
    expect(h.uploads()[0].serverUrl).toBeNull();
  });

  it('a failed configuration request uploads nothing and reports its message', async () => {
    const h = await openAbout({ name: 'Ann', email: FIXTURE_USER.email });
    h.server.override('/system/globalConfig', { drop: true });
    fireEvent.click(h.button);
    await waitFor(() => expect(h.notify).toHaveBeenCalledWith('Failed to upload logs: Network Error', 'error'));
    expect(h.uploads()).toEqual([]);
    expect(h.logLines().at(-1)).toBe('error 上传日志失败: Network Error');
    expect(h.button).not.toBeDisabled();
  });

  it("the back end's refusal text reaches the toast and the log", async () => {
    const h = await openAbout(
      { name: 'Ann', email: FIXTURE_USER.email },
      {
        replies: {
          upload_logs: () => {
            throw '当前日志文件不存在';
          },
        },
      },
    );
    fireEvent.click(h.button);
    await waitFor(() => expect(h.notify).toHaveBeenCalledWith('Failed to upload logs: 当前日志文件不存在', 'error'));
    expect(h.logLines()).toEqual(['error 上传日志失败: 当前日志文件不存在']);
  });

  it('is disabled while nobody is signed in', async () => {
    const h = await openAbout(null);
    expect(h.button).toBeDisabled();
  });

  it('is disabled while an upload runs', async () => {
    let finish!: () => void;
    const h = await openAbout(
      { name: 'Ann', email: FIXTURE_USER.email },
      { replies: { upload_logs: () => new Promise<void>((resolve) => (finish = resolve)) } },
    );
    fireEvent.click(h.button);
    const busy = await screen.findByRole('button', { name: 'Uploading...' });
    expect(busy).toBeDisabled();
    fireEvent.click(busy);
    finish();
    await screen.findByRole('button', { name: 'Upload Log' });
    expect(h.uploads()).toHaveLength(1);
  });

  it('is refused in web mode', async () => {
    await loadAuth({ webMode: true });
    const { uploadLogs } = await import('@/lib/auth/logUpload');
    expect((await settle(uploadLogs('Ann', null))).error.message).toBe('Web 环境不支持上传日志');
  });
});
