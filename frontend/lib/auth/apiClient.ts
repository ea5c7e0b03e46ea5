// `ApiClient`: the request layer of every account call outside sign-in (cloud sources, cloud
// search, configuration). Same token and envelope as AuthClient, but no time-out and no status
// table: a transport failure reaches the caller as the HTTP layer's error ("Network Error",
// "Request failed with status code <n>").

import { authClient, type AccountRequestOptions, type RequestLayer } from '@/lib/auth/authClient';
import type { HttpMethod } from '@/lib/auth/http';

const API_LAYER: RequestLayer = {
  timeout: 0,
  refusedPrefix: 'API Request Failed - ',
  transportPrefix: 'API Network Error - ',
  transportError: (error) => error,
  withBizCode: false,
};

export interface ApiRequest {
  method: HttpMethod;
  // A path under the account server's base, for example "/user-data-source/types".
  url: string;
  data?: unknown;
}

export const ApiClient = {
  // The envelope's `_data`, or the body unchanged when it is no envelope.
  request<T = unknown>(request: ApiRequest, options?: AccountRequestOptions): Promise<T> {
    return authClient.request<T>(API_LAYER, request, options);
  },
};
