// The account server's reply envelope and the failures the two request layers hand to callers.
//
// Every reply body that is a JSON object holding `_success` is an envelope:
//   {"_success": false, "_msg": "邮箱或密码错误", "_code": "1002"}      a refusal
//   {"_success": true, "_data": {"token": "…", "user": {…}}}        `_data` is the result
// Any other body (a list, a text, an object without `_success`) is the result unchanged.

import { HttpError, type HttpRequest } from '@/lib/auth/http';

export interface ReplyEnvelope {
  _success: boolean;
  _msg?: string;
  // A business code, compared as text: the number 2059 is not the code "2059".
  _code?: string;
  _data?: unknown;
}

// The envelope code with which the server says that the token sent is not (or no longer) valid;
// like a 401 or 403, it ends the sign-in.
export const INVALID_TOKEN_CODE = '401';

// The message of a refusal that carries none.
export const DEFAULT_FAILURE_MESSAGE = '请求失败';

// A failed account call as callers see it: `message` to show, and either a transport `code`
// (AuthClient's status table) or the envelope's `bizCode` with `bizMsg`.
export class ApiError extends Error {
  code?: string;
  bizCode?: string;
  bizMsg?: string;
  constructor(message: string, fields: { code?: string; bizCode?: string; bizMsg?: string } = {}) {
    super(message);
    this.name = 'ApiError';
    if (fields.code !== undefined) this.code = fields.code;
    if (fields.bizCode !== undefined) this.bizCode = fields.bizCode;
    if (fields.bizMsg !== undefined) this.bizMsg = fields.bizMsg;
  }
}

export function isEnvelope(body: unknown): body is ReplyEnvelope {
  return typeof body === 'object' && body !== null && !Array.isArray(body) && '_success' in body;
}

export type Unwrapped = { ok: true; result: unknown } | { ok: false; envelope: ReplyEnvelope; message: string };

export function unwrapEnvelope(body: unknown): Unwrapped {
  if (!isEnvelope(body)) return { ok: true, result: body };
  if (body._success === false) {
    const message = typeof body._msg === 'string' && body._msg !== '' ? body._msg : DEFAULT_FAILURE_MESSAGE;
    return { ok: false, envelope: body, message };
  }
  return { ok: true, result: body._data ?? null };
}

// The envelope's code exactly as sent (a number stays a number, so it never equals a text
// code), or undefined when it has none.
export function envelopeCode(envelope: ReplyEnvelope): string | undefined {
  return envelope._code ?? undefined;
}

// JSON of an object with only the members that have a value.
function compactJson(fields: Record<string, unknown>): string {
  return JSON.stringify(Object.fromEntries(Object.entries(fields).filter(([, v]) => v !== undefined && v !== null)));
}

const methodText = (request: Pick<HttpRequest, 'method'> | undefined) =>
  request?.method ? request.method.toUpperCase() : 'UNKNOWN';

// The log line of a refusal: "<prefix><METHOD> <path> - Response: {success, message, code, data}".
// Built field by field from the reply, never from the request (whose body may hold a password).
export function refusalLogLine(prefix: string, request: HttpRequest, envelope: ReplyEnvelope, message: string) {
  const details = compactJson({
    success: envelope._success,
    message,
    code: envelope._code,
    data: envelope._data,
  });
  return `${prefix}${methodText(request)} ${request.url ?? ''} - Response: ${details}`;
}

// The log line of a transport failure: "<prefix><METHOD> <path> - Details: {url, method,
// message, code, status, statusText, responseData}".
export function transportLogLine(prefix: string, request: HttpRequest, error: unknown) {
  const http = error instanceof HttpError ? error : undefined;
  const details = compactJson({
    url: request.url,
    method: request.method,
    message: error instanceof Error ? error.message : String(error),
    code: http?.code,
    status: http?.status,
    statusText: http?.statusText,
    responseData: http?.responseData,
  });
  return `${prefix}${methodText(request)} ${request.url ?? ''} - Details: ${details}`;
}
