// `AuthClient`: the account token and the account operations (sign-in, registration, codes,
// password reset, sign-out, current user, OAuth sign-in return), and `requestAccount`, the
// request step that it shares with `ApiClient`.
//
// The token lives in memory here; its durable copy is the desktop side's, reached only through
// the commands store_token, get_stored_token and clear_stored_tokens. It is sent raw in the
// "Authorization" header and never written to the console, the log or page storage. Every
// request waits for the first token load, so the first requests of a page already carry a
// stored token. A build without an account server loads no token and sends nothing: every
// request fails at once with NO_ACCOUNT_SERVER.

import { invoke, isWebMode, logFromFrontend } from '@/lib/bridge';
import { toast } from '@/lib/toast';
import { ACCOUNT_API_BASE, HAS_ACCOUNT_SERVER } from '@/lib/auth/settings';
import { HttpError, sendHttp, type HttpRequest } from '@/lib/auth/http';
import { ApiError, envelopeCode, refusalLogLine, transportLogLine, unwrapEnvelope } from '@/lib/auth/envelope';
import type { UserProfile } from '@/lib/auth/types';

export const AUTH_TIMEOUT_MS = 15000;

// The failure of every account request in a build without an account server.
export const NO_ACCOUNT_SERVER = 'This build has no account server';

// get_stored_token's error text when no token is stored.
const NO_STORED_TOKEN = 'No auth token found';

// How one request layer reports its failures.
export interface RequestLayer {
  timeout: number;
  refusedPrefix: string;
  transportPrefix: string;
  // What the caller receives for a transport failure.
  transportError(error: HttpError): unknown;
  // Envelope refusals carry the business code (AuthClient) or only the message (ApiClient).
  withBizCode: boolean;
}

export interface AccountRequestOptions {
  // No toast for a refusal (the account-status poll only logs).
  silent?: boolean;
}

// The message a reply body carries: its `message`, else its `error`.
function bodyMessage(body: unknown): string | undefined {
  if (typeof body !== 'object' || body === null) return undefined;
  const { message, error } = body as { message?: unknown; error?: unknown };
  if (typeof message === 'string' && message !== '') return message;
  if (typeof error === 'string' && error !== '') return error;
  return undefined;
}

const STATUS_TABLE: Record<number, [code: string, message: string]> = {
  400: ['INVALID_REQUEST', '请求参数错误'],
  401: ['UNAUTHORIZED', '未认证或已过期'],
  403: ['FORBIDDEN', '没有权限'],
  404: ['NOT_FOUND', '资源不存在'],
  409: ['CONFLICT', '资源冲突'],
  429: ['RATE_LIMIT', '请求过于频繁'],
  500: ['SERVER_ERROR', '服务器错误'],
};

// AuthClient's mapping of a transport failure onto a code and a message for the user.
export function authTransportError(error: HttpError): ApiError {
  if (error.code === 'ECONNABORTED') return new ApiError('请求超时', { code: 'NETWORK_ERROR' });
  if (error.status === undefined) return new ApiError('网络错误', { code: 'NETWORK_ERROR' });
  const [code, fallback] = STATUS_TABLE[error.status] ?? ['UNKNOWN_ERROR', `HTTP ${error.status} 错误`];
  return new ApiError(bodyMessage(error.responseData) ?? fallback, { code });
}

const AUTH_LAYER: RequestLayer = {
  timeout: AUTH_TIMEOUT_MS,
  refusedPrefix: 'Auth API Failed - ',
  transportPrefix: 'Auth API Network Error - ',
  transportError: authTransportError,
  withBizCode: true,
};

export class AuthClient {
  private token: string | null = null;
  private readonly tokenListeners = new Set<(token: string | null) => void>();
  // Settles (never rejects) once the stored token has been read.
  readonly ready: Promise<void>;

  constructor() {
    this.ready = HAS_ACCOUNT_SERVER ? this.loadTokensFromStorage() : Promise.resolve();
  }

  getToken(): string | null {
    return this.token;
  }

  // Called with each token this client stores or clears (AuthStore follows it), so no token is
  // ever held here that the sign-in state does not know of. Returns the unsubscribe function.
  onTokenChange(listener: (token: string | null) => void): () => void {
    this.tokenListeners.add(listener);
    return () => this.tokenListeners.delete(listener);
  }

  private setToken(token: string | null) {
    this.token = token;
    for (const listener of [...this.tokenListeners]) listener(token);
  }

  isAuthenticated(): boolean {
    return typeof this.token === 'string' && this.token !== '';
  }

  async loadTokensFromStorage(): Promise<void> {
    if (isWebMode) return;
    try {
      const stored = await invoke<unknown>('get_stored_token');
      this.token = typeof stored === 'string' ? stored : null;
    } catch (error) {
      this.token = null;
      // The desktop side answers with an error when nothing is stored: that is no failure.
      if (error !== NO_STORED_TOKEN) console.error('Failed to load tokens from storage:', error);
    }
  }

  async saveTokensToStorage(token: string): Promise<void> {
    this.setToken(token);
    if (isWebMode) return;
    try {
      await invoke('store_token', { token });
    } catch (error) {
      console.error('Failed to save tokens to storage:', error);
    }
  }

  async clearTokensFromStorage(): Promise<void> {
    this.setToken(null);
    if (isWebMode || !HAS_ACCOUNT_SERVER) return;
    try {
      await invoke('clear_stored_tokens');
    } catch (error) {
      console.error('Failed to clear tokens from storage:', error);
    }
  }

  // One request to the account server through `layer`: the result of a success, or the
  // layer's failure (logged, and a refusal shown as a toast unless `silent`).
  async request<T>(layer: RequestLayer, request: HttpRequest, options: AccountRequestOptions = {}): Promise<T> {
    if (!HAS_ACCOUNT_SERVER) throw new ApiError(NO_ACCOUNT_SERVER, { code: 'NO_ACCOUNT_SERVER' });
    await this.ready;
    let body: unknown;
    try {
      const token = this.token;
      const reply = await sendHttp(
        {
          baseURL: ACCOUNT_API_BASE,
          timeout: layer.timeout,
          headers: (): Record<string, string> => (token ? { Authorization: token } : {}),
        },
        request,
      );
      body = reply.data;
    } catch (error) {
      logFromFrontend('error', transportLogLine(layer.transportPrefix, request, error));
      throw error instanceof HttpError ? layer.transportError(error) : error;
    }
    const unwrapped = unwrapEnvelope(body);
    if (unwrapped.ok) return unwrapped.result as T;
    logFromFrontend('error', refusalLogLine(layer.refusedPrefix, request, unwrapped.envelope, unwrapped.message));
    if (!options.silent) toast.error(unwrapped.message);
    throw new ApiError(
      unwrapped.message,
      layer.withBizCode ? { bizCode: envelopeCode(unwrapped.envelope), bizMsg: unwrapped.message } : {},
    );
  }

  private post<T>(url: string, data?: unknown) {
    return this.request<T>(AUTH_LAYER, { method: 'POST', url, data });
  }

  async login(credentials: LoginCredentials): Promise<LoginReply> {
    return rewrap('Login failed', async () => {
      const reply = await this.post<LoginReply | null>('/user/login', credentials);
      // A sign-in reply without a token cannot sign anyone in.
      if (!reply || typeof reply.token !== 'string' || reply.token === '') throw new ApiError('Login failed');
      await this.saveTokensToStorage(reply.token);
      return reply;
    });
  }

  async sendVerificationCode(email: string): Promise<void> {
    await rewrap('Failed to send verification code', () => this.post('/user/send-verification-code', { email }));
  }

  async register(form: RegisterForm): Promise<RegisterReply> {
    if (form.password !== form.confirmPassword) throw new ApiError('Passwords do not match');
    return rewrap('Registration failed', async () => {
      const reply = (await this.post<RegisterReply | null>('/user/register', form)) ?? {};
      if (typeof reply.token === 'string' && reply.token !== '') await this.saveTokensToStorage(reply.token);
      return reply;
    });
  }

  async logout(): Promise<void> {
    try {
      if (this.token) await this.post('/user/logout');
    } catch (error) {
      console.error('Logout request failed:', error);
    } finally {
      await this.clearTokensFromStorage();
    }
  }

  getCurrentUser(): Promise<UserProfile> {
    return this.post<UserProfile>('/user/me');
  }

  async handleOAuthCallback(params: OAuthCallbackParams): Promise<OAuthCallbackReply> {
    if (params.error) throw new ApiError(params.error_description || params.error);
    if (!params.code) throw new ApiError('No authorization code received');
    return rewrap('OAuth callback failed', async () => {
      const reply =
        (await this.post<OAuthCallbackReply | null>('/auth/oauth/callback', { code: params.code, state: params.state })) ?? {};
      if (typeof reply.token === 'string' && reply.token !== '') await this.saveTokensToStorage(reply.token);
      return reply;
    });
  }

  async sendForgotPasswordCode(data: { email: string }): Promise<void> {
    await this.post('/user/forgot-password/send-code', data);
  }

  async verifyForgotPasswordCode(data: { email: string; verificationCode: string }): Promise<void> {
    await this.post('/user/forgot-password/verify-code', data);
  }

  async resetPasswordWithCode(data: ResetWithCodeForm): Promise<void> {
    if (data.newPassword !== data.confirmPassword) throw new ApiError('两次输入的密码不一致');
    const { confirmPassword: _, ...body } = data;
    await this.post('/user/forgot-password/reset', body);
  }

  async requestPasswordReset(data: Record<string, unknown>): Promise<void> {
    await this.post('/auth/password-reset', data);
  }

  async confirmPasswordReset(data: { password: string; confirmPassword: string } & Record<string, unknown>) {
    if (data.password !== data.confirmPassword) throw new ApiError('Passwords do not match');
    const { confirmPassword: _, ...body } = data;
    await this.post('/user/password-reset/confirm', body);
  }
}

// Runs `operation`; a failure reaches the caller as an ApiError with only its message (or
// `fallback` when it carried none).
async function rewrap<T>(fallback: string, operation: () => Promise<T>): Promise<T> {
  try {
    return await operation();
  } catch (error) {
    const message = error instanceof Error && error.message ? error.message : fallback;
    throw new ApiError(message);
  }
}

export interface LoginCredentials {
  email: string;
  password: string;
}

export interface LoginReply {
  token: string;
  user: UserProfile;
}

export interface RegisterForm {
  name: string;
  email: string;
  password: string;
  confirmPassword: string;
  verificationCode: string;
}

export interface RegisterReply {
  token?: string;
  [key: string]: unknown;
}

export interface OAuthCallbackParams {
  code?: string | null;
  state?: string | null;
  error?: string | null;
  error_description?: string | null;
}

export interface OAuthCallbackReply {
  token?: string;
  [key: string]: unknown;
}

export interface ResetWithCodeForm {
  email: string;
  verificationCode: string;
  newPassword: string;
  confirmPassword: string;
}

// The one client of the page, created when the shared code loads.
export const authClient = new AuthClient();

export const sendVerificationCode = (email: string) => authClient.sendVerificationCode(email);
export const sendForgotPasswordCode = (data: { email: string }) => authClient.sendForgotPasswordCode(data);
export const verifyForgotPasswordCode = (data: { email: string; verificationCode: string }) =>
  authClient.verifyForgotPasswordCode(data);
export const resetPasswordWithCode = (data: ResetWithCodeForm) => authClient.resetPasswordWithCode(data);
export const handleOAuthCallback = (params: OAuthCallbackParams) => authClient.handleOAuthCallback(params);
