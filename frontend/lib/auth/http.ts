// The HTTP layer under both account-server clients: one JSON request over fetch, with an optional
// time-out. A status from 200 to 299 resolves with the reply; anything else rejects with an
// `HttpError` whose fields follow the usual HTTP-client shape:
//
//   no reply at all        message "Network Error",                        code "ERR_NETWORK"
//   the time-out           message "timeout of <ms>ms exceeded",           code "ECONNABORTED"
//   a status outside 2xx   message "Request failed with status code <n>",  code "ERR_BAD_RESPONSE"
//                          (5xx) or "ERR_BAD_REQUEST" (others), with `status`, `statusText` and
//                          the parsed body as `responseData`

export type HttpMethod = 'GET' | 'POST' | 'PUT' | 'DELETE';

export interface HttpRequest {
  method: HttpMethod;
  // The path under the base, for example "/user/login".
  url: string;
  data?: unknown;
}

export interface HttpReply {
  status: number;
  statusText: string;
  data: unknown;
}

export class HttpError extends Error {
  readonly code: string;
  readonly status?: number;
  readonly statusText?: string;
  readonly responseData?: unknown;
  // Only the method and the path: the body may hold a password and must not travel with the
  // error into a console or a log.
  readonly request: { method: HttpMethod; url: string };

  constructor(message: string, code: string, request: HttpRequest, reply?: HttpReply) {
    super(message);
    this.name = 'HttpError';
    this.code = code;
    this.request = { method: request.method, url: request.url };
    if (reply) {
      this.status = reply.status;
      this.statusText = reply.statusText;
      this.responseData = reply.data;
    }
  }
}

export interface HttpClientOptions {
  baseURL: string;
  // Milliseconds; 0 waits for ever.
  timeout: number;
  // The extra headers of each request (read when the request is sent).
  headers?: () => Record<string, string>;
}

// A body that parses as JSON is the parsed value, any other text is the text, an empty one is
// undefined.
function parseBody(text: string): unknown {
  if (text === '') return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

export async function sendHttp(options: HttpClientOptions, request: HttpRequest): Promise<HttpReply> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json', ...options.headers?.() };
  const controller = new AbortController();
  let timedOut = false;
  const timer =
    options.timeout > 0
      ? setTimeout(() => {
          timedOut = true;
          controller.abort();
        }, options.timeout)
      : undefined;
  try {
    let reply: HttpReply;
    try {
      const response = await fetch(options.baseURL + request.url, {
        method: request.method,
        headers,
        body: request.data === undefined || request.method === 'GET' ? undefined : JSON.stringify(request.data),
        signal: controller.signal,
      });
      reply = { status: response.status, statusText: response.statusText, data: parseBody(await response.text()) };
    } catch {
      if (timedOut) throw new HttpError(`timeout of ${options.timeout}ms exceeded`, 'ECONNABORTED', request);
      throw new HttpError('Network Error', 'ERR_NETWORK', request);
    }
    if (reply.status < 200 || reply.status > 299) {
      const code = reply.status >= 500 ? 'ERR_BAD_RESPONSE' : 'ERR_BAD_REQUEST';
      throw new HttpError(`Request failed with status code ${reply.status}`, code, request, reply);
    }
    return reply;
  } finally {
    clearTimeout(timer);
  }
}
