// The cloud source of a build with an account server: the search page's cloud side over the
// account client's request layer (ApiClient, the paths of lib/auth/paths.ts), with the sign-in
// state of AuthStore. A call that the server answers with 401 or 403 ends the sign-in, as a
// refused refresh does, and the page's guard then leads to the sign-in page; any other failure
// (an unreachable server, a refused envelope) reaches the caller as the request layer gives it.
import { authStore, endSessionIfRejected } from '@/lib/auth/authStore';
import { fetchAccountStatus, fetchBindList, fetchDataSourceTypes, searchByKeyword } from '@/lib/auth/paths';
import { searchCloudThrough, type CloudSource } from '@/lib/search/cloud';

async function endingRejectedSession<T>(call: Promise<T>): Promise<T> {
  try {
    return await call;
  } catch (error) {
    endSessionIfRejected(error);
    throw error;
  }
}

export const accountCloudSource: CloudSource = {
  isSignedIn: () => authStore.get().isAuthenticated,
  subscribe: (listener) => authStore.subscribe(listener),
  fetchSupportedTypes: () => endingRejectedSession(fetchDataSourceTypes()),
  fetchBoundSources: () => endingRejectedSession(fetchBindList()),
  fetchAccountStatus: () => endingRejectedSession(fetchAccountStatus()),
  searchCloud: (keyword, pageNo, pageSize, params) =>
    searchCloudThrough((body) => endingRejectedSession(searchByKeyword(body)), keyword, pageNo, pageSize, params),
};
