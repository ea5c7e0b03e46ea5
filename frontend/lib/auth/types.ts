// The account server's records as the front end reads them.

// The account of the signed-in user (from /user/me and the sign-in reply). Only `name` and
// `email` are read; the rest is kept as the server sent it.
export interface UserProfile {
  name?: string;
  email?: string;
  [key: string]: unknown;
}

// A cloud source type the server supports; `authorizeUrl` and `state` start its binding.
export interface DataSourceType {
  type: number;
  name: string;
  authorizeUrl?: string;
  state?: string;
  [key: string]: unknown;
}

// One cloud account bound to the user's account.
export interface DataSourceBinding {
  id: number | string;
  type: number;
  userEmail?: string;
  lastSyncTime?: string | number;
}

// What the vendor's file picker needs.
export interface PickerConfig {
  appId: string;
  appPickerKey: string;
  accessToken: string;
}

export interface PickedItem {
  id: string;
  name: string;
}

export interface GlobalConfig {
  logServerUrl?: string | null;
  [key: string]: unknown;
}
