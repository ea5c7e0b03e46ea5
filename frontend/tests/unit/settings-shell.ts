// What the fake shell answers the settings page's reads with, unless a suite says otherwise.
export const SETTINGS_SHELL_REPLIES: Record<string, unknown> = {
  get_exclude_paths: ['/home/ann/tmp'],
  get_max_search_results: 100,
  get_max_read_content_file_size: 1310720,
  get_index_file_content: false,
  get_app_version: '0.2.8',
  get_auto_update: false,
  walk_metrics: { percent: 100, total_files: 4321, indexed_files: 1 },
};
