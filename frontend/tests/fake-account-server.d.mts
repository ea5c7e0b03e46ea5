// Types of fake-account-server.mjs for the Vitest suites.
export const FAKE_ACCOUNT_SERVER: string;
export const BROWSER_ACCOUNT_SERVER: string;
export const API_PREFIX: string;
export const FIXTURE_USER: { email: string; password: string; name: string };
export const FIXTURE_CODE: string;
export const INVALID_TOKEN_CODE: string;
export const CODE_EXPIRED: string;
export const CORS_HEADERS: Record<string, string>;

export interface FakeRequest {
  method: string;
  path: string;
  authorization?: string;
  body?: any;
}

export type FakeReply = { status: number; body?: unknown } | { hang: true } | { drop: true };

export interface FakeAccountServer {
  requests: FakeRequest[];
  users: Map<string, { id: number; name: string; email: string; password: string }>;
  tokens: Map<string, string>;
  bindings: { id: number | string; type: number; userEmail?: string; lastSyncTime?: unknown; owner: string }[];
  oauthCodes: Map<string, { email?: string; state?: string }>;
  expiredCodes: Set<string>;
  dataSourceTypes: { type: number; name: string; authorizeUrl?: string; state?: string }[];
  globalConfig: Record<string, unknown> | null;
  accountStatus: Record<string, unknown>;
  searchRows: Record<string, unknown>[];
  override(path: string, reply: FakeReply | ((request: FakeRequest, server: FakeAccountServer) => FakeReply | Promise<FakeReply>)): void;
  clearOverrides(): void;
  issueToken(email?: string): string;
  requestsTo(path: string): FakeRequest[];
  handle(request: FakeRequest): Promise<FakeReply>;
  fetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response>;
  listen(): Promise<{ origin: string; close(): Promise<void> }>;
}

export function createFakeAccountServer(): FakeAccountServer;
export function encodeBody(body: unknown): string;
