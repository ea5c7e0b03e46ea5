// Build settings of the account client: where the account server lives, its legal pages and the
// loopback port of the cloud-drive binding flow. The server's address is fixed when the front
// end is built (vite.config.ts reads TROVIA_ACCOUNT_SERVER and refuses an unsafe one through
// `checkAccountServer`); nothing here is read at run time.
//
// A build without an address has no account features: every page opens without sign-in, no
// request goes to any server, and the account views say that this build has no account.

declare const __TROVIA_ACCOUNT_SERVER__: string;

// The address the built front end was configured with (no trailing "/"), or "" for none.
export const ACCOUNT_SERVER: string = __TROVIA_ACCOUNT_SERVER__;
// Whether this build has an account server (sign-in, cloud drives, log upload).
export const HAS_ACCOUNT_SERVER = ACCOUNT_SERVER !== '';
// A path such as "/user/login" is requested at this base followed by the path.
export const ACCOUNT_API_BASE = `${ACCOUNT_SERVER}/api`;
export const TERMS_OF_SERVICE_URL = `${ACCOUNT_SERVER}/static/terms.html`;
export const PRIVACY_POLICY_URL = `${ACCOUNT_SERVER}/static/privacy.html`;
// The cloud-drive binding flow's redirect listener on 127.0.0.1.
export const OAuthRedirectPort = 14201;
