// The program's own deep links. Only one acts: trovia://oauth/callback?code=…&state=…, the
// return of a sign-in or cloud-drive binding started in the browser (the OAuth return page
// forwards there). Any program may open such a link, so it acts only when its state belongs to
// an attempt this document started and has not completed (attempts.ts); any other link with a
// code only brings the main window forward, and a link already handled is ignored. A build
// without an account server starts no attempt, so there every such link only brings the window
// forward.

import { invoke, isWebMode, listen, showMainWindow } from '@/lib/bridge';
import { takeAuthAttempt } from '@/lib/auth/attempts';
import { completeOAuthSignIn } from '@/lib/auth/authStore';
import { HAS_ACCOUNT_SERVER } from '@/lib/auth/settings';

export const DEEP_LINK_EVENT = 'deep-link://new-url';
export const DEEP_LINK_CURRENT = 'plugin:deep-link|get_current';

declare global {
  interface Window {
    __deep_link_registered?: boolean;
  }
}

const handled = new Set<string>();

function urlList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((u): u is string => typeof u === 'string') : [];
}

// Handles one URL; anything but a sign-in return with a code is ignored without a message.
export function handleDeepLinkUrl(text: string): void {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return;
  }
  if (url.protocol !== 'trovia:' || url.host !== 'oauth' || url.pathname !== '/callback') return;
  const code = url.searchParams.get('code');
  if (!code) return;
  if (handled.has(text)) return;
  handled.add(text);
  showMainWindow().catch(() => {});
  if (!HAS_ACCOUNT_SERVER) return;
  const state = url.searchParams.get('state');
  const attempt = takeAuthAttempt(state);
  if (!attempt || state === null) return;
  const run = attempt.onReturn ?? completeOAuthSignIn;
  // The account client reports its own failures; the code itself is never logged.
  Promise.resolve()
    .then(() => run({ code, state }))
    .catch((error) => console.error('OAuth 回调处理失败:', error instanceof Error ? error.message : String(error)));
}

// Installed once per document by the root layout: links that arrive while the program runs, and
// those it was opened with.
export function registerDeepLinkHandler(): void {
  if (isWebMode || window.__deep_link_registered) return;
  window.__deep_link_registered = true;
  listen(DEEP_LINK_EVENT, (message) => urlList(message.payload).forEach(handleDeepLinkUrl)).catch((error) =>
    console.error('深度链接监听失败:', error),
  );
  invoke<unknown>(DEEP_LINK_CURRENT)
    .then((urls) => urlList(urls).forEach(handleDeepLinkUrl))
    .catch(() => {});
}
