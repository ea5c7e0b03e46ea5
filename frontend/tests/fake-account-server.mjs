// A fake account server for the tests: the envelope {_success, _msg, _code, _data}, the raw token
// in "Authorization" and every path the front end calls, under "/api". One in-memory state, three
// ways in:
//   server.fetch(input, init)   a fetch for Vitest (vi.stubGlobal('fetch', server.fetch));
//                               honours the abort signal
//   server.listen()             a loopback HTTP server, with CORS for pages of another origin
//   server.handle(request)      the core, for a browser test's request interception
//                               (routeAccountServer in tests/browser/harness.mjs)
//
// Fixture: one user ann@example.com / "Secret123" named "Ann", verification codes always
// "246810", a Google Drive source type (10) and nothing bound, the account status "done" with
// 12 + 3 cloud documents, and no cloud rows (searchRows, which the cloud search pages through). Every request is recorded in
// server.requests as {method, path, authorization, body}. server.override(path, reply) answers
// one path otherwise: reply is a function (request, server) => reply or a reply, where a reply
// is {status, body} (body as JSON unless a string), {hang: true} (never answers) or {drop: true}
// (the connection fails with no reply).

import { createServer } from 'node:http';

// The address the Vitest build is configured with; no socket is opened on it.
export const FAKE_ACCOUNT_SERVER = 'http://127.0.0.1:14290';
// The address of the browser tests' own build (dist-test/, scripts/build-test-site.mjs); the
// harness answers its requests in process (routeAccountServer), so nothing is ever resolved.
export const BROWSER_ACCOUNT_SERVER = 'https://accounts.trovia.test';
export const API_PREFIX = '/api';
export const FIXTURE_USER = { email: 'ann@example.com', password: 'Secret123', name: 'Ann' };
export const FIXTURE_CODE = '246810';
// The envelope code of a rejected token (the client's INVALID_TOKEN_CODE).
export const INVALID_TOKEN_CODE = '401';
export const CODE_EXPIRED = '2059';

const ok = (data = null) => ({ status: 200, body: { _success: true, _msg: 'success', _code: '0', _data: data } });
const refuse = (msg, code) => ({ status: 200, body: { _success: false, _msg: msg, _code: code } });

const STATUS_TEXT = { 200: 'OK', 204: 'No Content', 400: 'Bad Request', 401: 'Unauthorized', 403: 'Forbidden', 404: 'Not Found', 409: 'Conflict', 418: "I'm a teapot", 429: 'Too Many Requests', 500: 'Internal Server Error' };

const CORS = {
  'access-control-allow-origin': '*',
  'access-control-allow-headers': 'Content-Type, Authorization',
  'access-control-allow-methods': 'GET, POST, OPTIONS',
};

export function createFakeAccountServer() {
  const users = new Map([[FIXTURE_USER.email, { ...FIXTURE_USER, id: 1 }]]);
  const tokens = new Map(); // token -> email
  const overrides = new Map();
  let nextToken = 1;

  const server = {
    requests: [],
    users,
    tokens,
    bindings: [], // {id, type, userEmail, lastSyncTime, owner}
    // OAuth codes the server accepts: code -> {email?, state}
    oauthCodes: new Map(),
    expiredCodes: new Set(),
    dataSourceTypes: [
      { type: 10, name: 'Google Drive', authorizeUrl: 'https://accounts.example.test/o/oauth2/auth?client_id=trovia', state: 'server-state-10' },
    ],
    globalConfig: { logServerUrl: 'https://logs.example.test' },
    accountStatus: { allDatasourceStatus: 'done', usedTotalDocCount: 12, usedTotalOnlyDocNameCount: 3 },
    searchRows: [],

    override(path, reply) {
      overrides.set(path, reply);
    },
    clearOverrides() {
      overrides.clear();
    },
    // A token signed in as `email` (the fixture user by default).
    issueToken(email = FIXTURE_USER.email) {
      const token = `tok-${nextToken++}-${email}`;
      tokens.set(token, email);
      return token;
    },
    requestsTo(path) {
      return server.requests.filter((r) => r.path === path);
    },

    async handle({ method, path, authorization, body }) {
      if (method === 'OPTIONS') return { status: 204, body: '' };
      server.requests.push({ method, path, authorization, body });
      const local = path.startsWith(API_PREFIX) ? path.slice(API_PREFIX.length) : path;
      const override = overrides.get(local);
      if (override !== undefined) return typeof override === 'function' ? override({ method, path: local, authorization, body }, server) : override;
      const route = ROUTES[`${method} ${local}`];
      if (!route) return { status: 404, body: { message: `no route ${method} ${local}` } };
      const email = authorization ? tokens.get(authorization) : undefined;
      if (route.auth && !email) return { status: 401, body: { message: 'token invalid or missing' } };
      return route.run(body ?? {}, email, server, authorization);
    },

    // fetch for Vitest: no socket, the same answers.
    async fetch(input, init = {}) {
      const request = new Request(input, init);
      const url = new URL(request.url);
      const text = await request.text();
      const reply = await server.handle({
        method: request.method,
        path: url.pathname,
        authorization: request.headers.get('authorization') ?? undefined,
        body: text ? JSON.parse(text) : undefined,
      });
      const signal = init.signal;
      if (reply.drop) throw new TypeError('fetch failed');
      if (reply.hang)
        return new Promise((_, reject) => {
          const abort = () => reject(new DOMException('This operation was aborted', 'AbortError'));
          if (signal?.aborted) abort();
          signal?.addEventListener('abort', abort);
        });
      return new Response(encodeBody(reply.body), { status: reply.status, statusText: STATUS_TEXT[reply.status] ?? '' });
    },

    // A loopback HTTP server on a free port; resolves with {origin, close}.
    async listen() {
      const sockets = new Set();
      const http = createServer((req, res) => {
        const chunks = [];
        req.on('data', (c) => chunks.push(c));
        req.on('end', async () => {
          const text = Buffer.concat(chunks).toString('utf8');
          let body;
          try {
            body = text ? JSON.parse(text) : undefined;
          } catch {
            res.writeHead(400, CORS).end();
            return;
          }
          const reply = await server.handle({
            method: req.method,
            path: new URL(req.url, 'http://localhost').pathname,
            authorization: req.headers.authorization,
            body,
          });
          if (reply.drop) return req.socket.destroy();
          if (reply.hang) return;
          res.writeHead(reply.status, { 'content-type': 'application/json; charset=utf-8', ...CORS });
          res.end(encodeBody(reply.body));
        });
      });
      http.on('connection', (s) => {
        sockets.add(s);
        s.on('close', () => sockets.delete(s));
      });
      await new Promise((resolve) => http.listen(0, '127.0.0.1', resolve));
      return {
        origin: `http://127.0.0.1:${http.address().port}`,
        close: () =>
          new Promise((resolve) => {
            for (const s of sockets) s.destroy();
            http.close(() => resolve());
          }),
      };
    },
  };
  return server;
}

export function encodeBody(body) {
  if (body === undefined) return '';
  return typeof body === 'string' ? body : JSON.stringify(body);
}

export const CORS_HEADERS = CORS;

const publicUser = (u) => ({ id: u.id, name: u.name, email: u.email });

const ROUTES = {
  'POST /user/login': {
    run(body, _email, s) {
      const user = s.users.get(body.email);
      if (!user || user.password !== body.password) return refuse('邮箱或密码错误', '1002');
      return ok({ token: s.issueToken(user.email), user: publicUser(user) });
    },
  },
  'POST /user/send-verification-code': { run: () => ok() },
  'POST /user/register': {
    run(body, _email, s) {
      if (body.verificationCode !== FIXTURE_CODE) return refuse('验证码错误', '1003');
      if (s.users.has(body.email)) return refuse('该邮箱已注册', '1004');
      if (body.password !== body.confirmPassword) return refuse('两次输入的密码不一致', '1005');
      const user = { id: s.users.size + 1, name: body.name, email: body.email, password: body.password };
      s.users.set(user.email, user);
      return ok({ token: s.issueToken(user.email) });
    },
  },
  'POST /user/logout': {
    run(_body, _email, s, authorization) {
      if (authorization) s.tokens.delete(authorization);
      return ok();
    },
  },
  'POST /user/me': { auth: true, run: (_b, email, s) => ok(publicUser(s.users.get(email))) },
  'POST /auth/oauth/callback': {
    run(body, _email, s) {
      const grant = s.oauthCodes.get(body.code);
      if (!grant || (grant.state !== undefined && grant.state !== body.state)) return refuse('授权失败', '1010');
      s.oauthCodes.delete(body.code);
      return ok({ token: s.issueToken(grant.email ?? FIXTURE_USER.email) });
    },
  },
  'POST /user/forgot-password/send-code': {
    run: (body, _e, s) => (s.users.has(body.email) ? ok() : refuse('用户不存在', '1006')),
  },
  'POST /user/forgot-password/verify-code': {
    run: (body) => (body.verificationCode === FIXTURE_CODE ? ok() : refuse('验证码错误', '1003')),
  },
  'POST /user/forgot-password/reset': {
    run(body, _e, s) {
      if (s.expiredCodes.has(body.verificationCode)) return refuse('验证码已过期', CODE_EXPIRED);
      if (body.verificationCode !== FIXTURE_CODE) return refuse('验证码错误', '1003');
      const user = s.users.get(body.email);
      if (!user) return refuse('用户不存在', '1006');
      user.password = body.newPassword;
      return ok();
    },
  },
  'POST /auth/password-reset': { run: () => ok() },
  'POST /user/password-reset/confirm': { run: () => ok() },
  'POST /user-data-source/types': { auth: true, run: (_b, _e, s) => ok(s.dataSourceTypes) },
  'POST /user-data-source/bindList': {
    auth: true,
    run: (body, email, s) => {
      const mine = s.bindings.filter((b) => b.owner === email).map(({ owner: _, ...b }) => b);
      return ok({ records: mine, total: mine.length, currentPage: body.currentPage, pageSize: body.pageSize });
    },
  },
  'POST /user-data-source/unbind': {
    auth: true,
    run(body, email, s) {
      const at = s.bindings.findIndex((b) => b.id === body.id && b.owner === email);
      if (at < 0) return refuse('绑定不存在', '1020');
      s.bindings.splice(at, 1);
      return ok();
    },
  },
  'POST /oauth2/callback': {
    auth: true,
    run(body, email, s) {
      const type = s.dataSourceTypes.find((t) => t.state === body.state);
      if (!type || !body.code) return refuse('授权失败', '1010');
      s.bindings.push({ id: nextBindingId(s), type: type.type, userEmail: `drive-${body.code}@example.test`, lastSyncTime: null, owner: email });
      return ok();
    },
  },
  'POST /oauth2/getGooglePickerConfig': {
    auth: true,
    run: (body) => ok({ appId: 'fake-app', appPickerKey: 'fake-picker-key', accessToken: `drive-access-${body.userDataSourceId}` }),
  },
  'POST /user-data-source/addGoogleAuthFiles': { auth: true, run: () => ok() },
  // The rows of `searchRows` whose name holds the keyword (and whose type is among the
  // filter's `sourceTypes`, when it has them), one page of them, and the count of all.
  'POST /supersearch/searchByKeyword': {
    auth: true,
    run: (body, _e, s) => {
      const types = body.filters?.sourceTypes;
      const hits = s.searchRows.filter(
        (r) => String(r.name).includes(body.keyword ?? '') && (!Array.isArray(types) || types.includes(r.sourceType)),
      );
      const pageNo = Math.max(1, Number(body.pageNo) || 1);
      const pageSize = Number(body.pageSize) || 10;
      return ok({ pageNo, pageSize, total: hits.length, rows: hits.slice((pageNo - 1) * pageSize, pageNo * pageSize) });
    },
  },
  'GET /system/globalConfig': { run: (_b, _e, s) => ok(s.globalConfig) },
  'POST /user-data-source/accountStatus': { auth: true, run: (_b, _e, s) => ok(s.accountStatus) },
};

function nextBindingId(s) {
  return s.bindings.reduce((max, b) => Math.max(max, Number(b.id)), 0) + 1;
}
