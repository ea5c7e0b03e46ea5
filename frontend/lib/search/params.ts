import type { SearchRequest, SearchRequestFilters } from '@/lib/bridge';

export type ModifiedTimeFilter = 'any' | '1d' | '7d' | '30d' | '90d' | '1y' | 'custom';
export type FileSizeFilter = 'any' | '<1m' | '1-10m' | '10-100m' | '>100m';
export type FileTypeFilter = 'folder' | 'image' | 'doc' | 'video' | 'sheet' | 'slide' | 'audio' | 'other';
export type DataSourceId = 'cloud' | 'local';

// What the search page's filter bar edits.
export interface SearchFilters {
  modifiedTime?: ModifiedTimeFilter;
  fileSize?: FileSizeFilter;
  fileTypes?: FileTypeFilter[];
  // At most one entry: a cloud source-type code in decimal, or "local".
  sources?: string[];
  customStartMs?: number;
  customEndMs?: number;
}

export interface SearchParams extends SearchRequest {
  pageNo?: number;
  pageSize?: number;
}

const SHEET = ['xlsx', 'xls', 'csv', 'xlsm'];
const SLIDE = ['ppt', 'pptx', 'key', 'potx'];
const PDF = ['pdf'];

// Extensions of each type group, in the order they are sent.
export const FILE_TYPE_GROUPS: Record<string, readonly string[]> = {
  image: ['bmp', 'jpg', 'jpeg', 'gif', 'png', 'webp', 'svg'],
  doc: ['doc', 'docx', 'txt', 'md', 'fb2', 'rtf', 'odt', 'dotx', 'html', 'htm', ...SHEET, ...SLIDE, ...PDF],
  video: ['mp4', 'mov', 'avi', 'flv', 'f4v', 'mkv', 'webm'],
  pdf: PDF,
  sheet: SHEET,
  slide: SLIDE,
  audio: ['mp3', 'wav', 'm4a', 'aac', 'flac'],
};

const unique = (lists: readonly (readonly string[])[]) => [...new Set(lists.flat())];

const DAY_MS = 86_400_000;
const WINDOW_MS: Record<string, number> = {
  '1d': DAY_MS,
  '7d': 7 * DAY_MS,
  '30d': 30 * DAY_MS,
  '90d': 90 * DAY_MS,
  '1y': 365 * DAY_MS,
};

const MIB = 1_048_576;
const SIZE_BANDS: Record<string, { min?: number; max?: number }> = {
  '<1m': { max: MIB },
  '1-10m': { min: MIB, max: 10 * MIB },
  '10-100m': { min: 10 * MIB, max: 100 * MIB },
  '>100m': { min: 100 * MIB },
};

export const DEFAULT_SORT = { field: 'modifiedTime', order: 'desc' } as const;

// Turns the filter state into request parameters; the caller adds the page.
export function buildSearchParams(
  filters: SearchFilters,
  activeDataSource: DataSourceId,
  now: number = Date.now(),
): { filters?: SearchRequestFilters; sort: { field: string; order: string } } {
  const out: SearchRequestFilters = {};

  const window = filters.modifiedTime ? WINDOW_MS[filters.modifiedTime] : undefined;
  if (window !== undefined) out.modifiedTime = { start: now - window, end: now };
  else if (filters.modifiedTime === 'custom' && filters.customStartMs != null && filters.customEndMs != null)
    out.modifiedTime = { start: filters.customStartMs, end: filters.customEndMs };

  const band = filters.fileSize ? SIZE_BANDS[filters.fileSize] : undefined;
  if (band) out.size = { ...band };

  const types = filters.fileTypes ?? [];
  if (types.includes('folder')) {
    out.isDir = true;
  } else if (types.includes('other')) {
    out.excludeExtensions = unique(Object.values(FILE_TYPE_GROUPS));
    out.isDir = false;
  } else if (types.length > 0) {
    const extensions = unique(types.map((type) => FILE_TYPE_GROUPS[type] ?? []));
    if (extensions.length > 0) out.extensions = extensions;
    out.isDir = false;
  }

  if (activeDataSource === 'cloud') {
    const codes = (filters.sources ?? []).filter((s) => /^-?\d+$/.test(s.trim())).map((s) => parseInt(s, 10));
    if (codes.length > 0) out.sourceTypes = codes;
  }

  return Object.keys(out).length > 0 ? { filters: out, sort: { ...DEFAULT_SORT } } : { sort: { ...DEFAULT_SORT } };
}
