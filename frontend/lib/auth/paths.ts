// Every account-server call of the front end outside AuthClient's own, one function per path.
// Each resolves with the reply's data and fails as ApiClient fails.

import { ApiClient } from '@/lib/auth/apiClient';
import type { DataSourceBinding, DataSourceType, GlobalConfig, PickedItem, PickerConfig } from '@/lib/auth/types';
import { CLOUD_SEARCH_PATH, type AccountStatus, type CloudSearchPage } from '@/lib/search/cloud';

export const ACCOUNT_STATUS_PATH = '/user-data-source/accountStatus';
export const GLOBAL_CONFIG_PATH = '/system/globalConfig';

export const fetchDataSourceTypes = () =>
  ApiClient.request<DataSourceType[]>({ method: 'POST', url: '/user-data-source/types' });

export const fetchBindList = () =>
  ApiClient.request<{ records?: DataSourceBinding[] } | null>({
    method: 'POST',
    url: '/user-data-source/bindList',
    data: { currentPage: 1, pageSize: 1000 },
  });

export const unbindDataSource = (id: DataSourceBinding['id']) =>
  ApiClient.request<null>({ method: 'POST', url: '/user-data-source/unbind', data: { id } });

// The return of a cloud-drive authorisation, handed to the server that completes the binding.
export const completeDataSourceBinding = (code: string, state: string) =>
  ApiClient.request<null>({ method: 'POST', url: '/oauth2/callback', data: { code, state } });

export const fetchGooglePickerConfig = (userDataSourceId: DataSourceBinding['id']) =>
  ApiClient.request<PickerConfig>({ method: 'POST', url: '/oauth2/getGooglePickerConfig', data: { userDataSourceId } });

export const addGoogleAuthFiles = (
  userDataSourceId: DataSourceBinding['id'],
  folders: PickedItem[],
  files: PickedItem[],
) =>
  ApiClient.request<null>({
    method: 'POST',
    url: '/user-data-source/addGoogleAuthFiles',
    data: { userDataSourceId, folders, files },
  });

// `body` as `cloudSearchBody` (lib/search/cloud.ts) builds it.
export const searchByKeyword = (body: unknown) =>
  ApiClient.request<CloudSearchPage>({ method: 'POST', url: CLOUD_SEARCH_PATH, data: body });

export const fetchGlobalConfig = () => ApiClient.request<GlobalConfig | null>({ method: 'GET', url: GLOBAL_CONFIG_PATH });

// Polled while the server indexes; its refusals are only logged, never shown.
export const fetchAccountStatus = () =>
  ApiClient.request<AccountStatus | null>({ method: 'POST', url: ACCOUNT_STATUS_PATH }, { silent: true });
