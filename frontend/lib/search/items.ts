import type { FileView } from '@/lib/bridge';

// One cloud hit as the account server's search returns it.
export interface CloudRow {
  name?: string;
  relativePath?: string;
  lastModified?: number;
  docSize?: number;
  size?: number;
  highlightContent?: string;
  content?: string;
  sourceId?: string | number;
  docSourceId?: string | number;
  sourceType?: number;
  sourceTypeName?: string;
  url?: string;
  extension?: string;
  [key: string]: unknown;
}

// One row of the result list, for either source.
export interface ResultItem {
  id: string;
  name: string;
  path: string;
  content_snippet: string | null;
  mod_at: number | string;
  size: number | string;
  is_dir: boolean;
  created_at: number | string;
  source: 'local' | 'api';
  sourceTypeName?: string;
  sourceId?: string | number;
  sourceType?: number;
  url?: string;
  extension?: string;
}

export function localItem(row: FileView): ResultItem {
  return {
    id: `local_${row.abs_path}`,
    name: row.name,
    path: row.abs_path,
    content_snippet: row.content_snippet,
    mod_at: row.mod_at,
    size: row.size,
    is_dir: row.is_dir,
    created_at: row.created_at,
    source: 'local',
  };
}

// Fills the fields a cloud row may carry under either of two names.
export function normaliseCloudRow(row: CloudRow, typeNames: Map<number, string>): CloudRow {
  return {
    ...row,
    sourceTypeName: row.sourceTypeName ?? (row.sourceType != null ? typeNames.get(row.sourceType) : undefined),
    docSize: row.docSize ?? row.size,
    highlightContent: row.highlightContent ?? row.content,
    sourceId: row.sourceId ?? row.docSourceId,
  };
}

export function cloudItem(row: CloudRow): ResultItem {
  const modAt = String(Math.floor(Number(row.lastModified ?? 0) / 1000));
  return {
    id: `api_${row.sourceId ?? ''}_${row.relativePath ?? ''}`,
    name: row.name ?? '',
    path: row.relativePath ?? '',
    content_snippet: row.highlightContent ?? row.content ?? null,
    mod_at: modAt,
    size: String(row.docSize ?? row.size ?? 0),
    is_dir: false,
    created_at: modAt,
    source: 'api',
    sourceTypeName: row.sourceTypeName,
    sourceId: row.sourceId,
    sourceType: row.sourceType,
    url: row.url,
    extension: row.extension,
  };
}

// One local item, one cloud item, and so on; the longer list's rest follows.
export function interleave(local: ResultItem[], cloud: ResultItem[]): ResultItem[] {
  const out: ResultItem[] = [];
  for (let i = 0; i < Math.max(local.length, cloud.length); i++) {
    if (i < local.length) out.push(local[i]);
    if (i < cloud.length) out.push(cloud[i]);
  }
  return out;
}
