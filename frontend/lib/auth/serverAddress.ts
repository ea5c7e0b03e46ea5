// The check of the account server's address, made when the front end is built (vite.config.ts)
// so that a build for an unsafe address never exists.

// No account server unless TROVIA_ACCOUNT_SERVER names one: such a build has no account features.
export const DEFAULT_ACCOUNT_SERVER = '';

const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]']);

// The normalised address (no trailing "/"), or an Error saying why it is refused; an empty (or
// blank) address is "" (no account server). Tokens and
// passwords travel to this server, so it must be https; plain http is allowed only to this
// machine and only when `allowLoopbackHttp` (test builds). No credentials, query or fragment.
export function checkAccountServer(address: string, allowLoopbackHttp: boolean): string | Error {
  if (address.trim() === '') return '';
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return new Error(`account server "${address}" is not an absolute URL`);
  }
  if (url.username || url.password || url.search || url.hash)
    return new Error(`account server "${address}" must not carry credentials, a query or a fragment`);
  const loopback = LOOPBACK_HOSTS.has(url.hostname);
  if (url.protocol === 'http:') {
    if (!loopback) return new Error(`account server "${address}" must use https://`);
    if (!allowLoopbackHttp) return new Error(`account server "${address}": http:// to this machine is for test builds only`);
  } else if (url.protocol !== 'https:') {
    return new Error(`account server "${address}" must use https://`);
  }
  return `${url.origin}${url.pathname}`.replace(/\/+$/, '');
}
