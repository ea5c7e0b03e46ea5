import type { ResultItem } from '@/lib/search/items';

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

// 1024-based, two decimals. Sizes past the last unit stay in TB.
export function formatFileSize(size: number | string | null | undefined): string {
  const n = typeof size === 'string' ? (size.trim() === '' ? NaN : Number(size)) : Number(size);
  if (!Number.isFinite(n) || n <= 0) return '0 B';
  const k = Math.min(Math.max(Math.floor(Math.log(n) / Math.log(1024)), 0), SIZE_UNITS.length - 1);
  return `${(n / 1024 ** k).toFixed(2)} ${SIZE_UNITS[k]}`;
}

const LIMIT_UNITS = ['B', 'KB', 'MB', 'GB'];

// A size setting in 1024-based units with one decimal, halves rounded up: 1310720 → "1.3 MB".
export function formatSizeLimit(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0.0 B';
  const k = Math.min(Math.max(Math.floor(Math.log(bytes) / Math.log(1024)), 0), LIMIT_UNITS.length - 1);
  return `${(Math.round((bytes / 1024 ** k) * 10) / 10).toFixed(1)} ${LIMIT_UNITS[k]}`;
}

// A count with the digit grouping of the display language: 12345 → "12,345" in English.
export function formatCount(n: number, language: string | undefined): string {
  try {
    return new Intl.NumberFormat(language || 'en').format(n);
  } catch {
    return new Intl.NumberFormat('en').format(n);
  }
}

// Characters that change the direction of the text around them. In a file name they could make
// "invoice<U+202E>txt.exe" read as "invoiceexe.txt", so they are shown as their code points.
const BIDI_CONTROLS = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;

// A name or path as it is, but with every direction control made visible ("<U+202E>").
export function displayText(text: string): string {
  return text.replace(BIDI_CONTROLS, (c) => `<U+${c.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0')}>`);
}

// "DIR" for a folder; a cloud item's own extension; else the text after the name's last dot
// when that dot is neither first nor last; else "-".
export function kindLabel(item: Pick<ResultItem, 'is_dir' | 'source' | 'extension' | 'name' | 'path'>): string {
  if (item.is_dir) return 'DIR';
  if (item.source === 'api' && item.extension) return item.extension.toUpperCase();
  const name = item.name || item.path || '';
  const dot = name.lastIndexOf('.');
  return dot > 0 && dot < name.length - 1 ? name.slice(dot + 1).toUpperCase() : '-';
}

// Seconds since 1970 as a local date, "YYYY/MM/DD".
export function formatDate(seconds: number | string): string {
  const date = new Date(Number(seconds) * 1000);
  if (Number.isNaN(date.getTime())) return '';
  const pad = (v: number) => String(v).padStart(2, '0');
  return `${date.getFullYear()}/${pad(date.getMonth() + 1)}/${pad(date.getDate())}`;
}

export interface TextPiece {
  text: string;
  hit: boolean;
}

const REGEX_SPECIAL = /[.*+?^${}()|[\]\\]/g;

// Splits a text into plain and highlighted pieces by the space-separated terms of `tokenized`;
// longer terms are tried first, so a term wins over a shorter one it contains.
export function highlightPieces(text: string, tokenized: string): TextPiece[] {
  const terms = tokenized
    .split(' ')
    .sort((a, b) => b.length - a.length)
    .map((t) => t.trim())
    .filter((t) => t !== '');
  if (!text || terms.length === 0) return text ? [{ text, hit: false }] : [];
  const pattern = new RegExp(`(${terms.map((t) => t.replace(REGEX_SPECIAL, '\\$&')).join('|')})`, 'i');
  const lowered = new Set(terms.map((t) => t.toLowerCase()));
  return text
    .split(new RegExp(pattern.source, 'gi'))
    .filter((part) => part !== '')
    .map((part) => ({ text: part, hit: lowered.has(part.toLowerCase()) }));
}

export type PageMark = number | 'ellipsis';

// Every page up to nine; beyond that the first, the last, two either side of the current one,
// and an ellipsis for each gap.
export function getPageNumbers(page: number, count: number): PageMark[] {
  if (count <= 9) return Array.from({ length: count }, (_, i) => i + 1);
  const marks: PageMark[] = [1];
  if (page > 4) marks.push('ellipsis');
  for (let p = Math.max(2, page - 2); p <= Math.min(count - 1, page + 2); p++) marks.push(p);
  if (page < count - 3) marks.push('ellipsis');
  marks.push(count);
  return marks;
}

export function pageCount(total: number, pageSize: number) {
  return Math.max(1, Math.ceil(total / pageSize));
}

// A server time stamp (UTC) in local time, "YYYY-MM-DD HH:mm:ss"; "" when it does not parse.
// A number (or a text of digits) counts as milliseconds since 1970; a text without a zone is
// read as UTC.
export function formatUtcTimestamp(value: string | number | null | undefined): string {
  if (value === null || value === undefined || value === '') return '';
  const text = String(value).trim().replace(' ', 'T');
  let date: Date;
  if (/^\d+$/.test(text)) date = new Date(Number(text));
  else if (/(Z|[+-]\d\d:?\d\d)$/i.test(text)) date = new Date(text);
  else if (/^\d{4}-\d\d-\d\d$/.test(text)) date = new Date(`${text}T00:00:00Z`);
  else date = new Date(`${text}Z`);
  if (Number.isNaN(date.getTime())) return '';
  const pad = (v: number) => String(v).padStart(2, '0');
  return (
    `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())} ` +
    `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`
  );
}
