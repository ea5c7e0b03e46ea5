// The about tab's log upload: the log server's address from the account server's global
// configuration, then the back end's upload of today's log file to it.

import { invoke, isWebMode, logFromFrontend } from '@/lib/bridge';
import { fetchGlobalConfig } from '@/lib/auth/paths';

// Resolves with upload_logs' reply. A failed configuration request fails the upload before
// anything is sent; every failure is logged and rejects with an Error carrying its message.
export async function uploadLogs(username: string, email?: string | null): Promise<unknown> {
  if (isWebMode) throw new Error('Web 环境不支持上传日志');
  try {
    const config = await fetchGlobalConfig();
    const serverUrl = typeof config?.logServerUrl === 'string' ? config.logServerUrl : null;
    const result = await invoke('upload_logs', { username, email: email ?? null, serverUrl });
    logFromFrontend('info', `用户 ${username} 上传日志成功`);
    return result;
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    console.error('上传日志失败:', error);
    logFromFrontend('error', `上传日志失败: ${message}`);
    throw new Error(message);
  }
}

// The name the upload is filed under: the user's name, or the e-mail address when it is empty.
export function uploadUserName(user: { name?: string; email?: string } | null): string {
  return user?.name || user?.email || '';
}
