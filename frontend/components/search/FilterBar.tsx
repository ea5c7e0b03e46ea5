import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '@/components/ui/button';
import { MultiSelect } from '@/components/ui/multi-select';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '@/components/ui/select';
import type { DataSourceType } from '@/lib/search/cloud';
import type { DataSourceId, FileTypeFilter, SearchFilters } from '@/lib/search/params';
import { cn } from '@/lib/utils';

const TIME_OPTIONS = [
  ['any', 'search.filters.any'],
  ['1d', 'search.filters.last1d'],
  ['7d', 'search.filters.last7d'],
  ['30d', 'search.filters.last30d'],
  ['90d', 'search.filters.last90d'],
  ['1y', 'search.filters.last1y'],
  ['custom', 'search.filters.custom'],
] as const;

const SIZE_OPTIONS = [
  ['any', 'search.filters.sizeAny'],
  ['<1m', 'search.filters.sizeLt1m'],
  ['1-10m', 'search.filters.size1to10m'],
  ['10-100m', 'search.filters.size10to100m'],
  ['>100m', 'search.filters.sizeGt100m'],
] as const;

const TYPE_OPTIONS = [
  ['folder', 'search.filters.typeFolder'],
  ['image', 'search.filters.typeImage'],
  ['doc', 'search.filters.typeDoc'],
  ['video', 'search.filters.typeVideo'],
  ['sheet', 'search.filters.typeSheet'],
  ['slide', 'search.filters.typeSlide'],
  ['audio', 'search.filters.typeAudio'],
  ['other', 'search.filters.typeOther'],
] as const;

const EXCLUSIVE: FileTypeFilter[] = ['folder', 'other'];

// "folder" and "other" never stand with another type: adding one of them keeps it alone
// ("folder" when both), adding anything else drops them.
export function applyTypeChange(old: FileTypeFilter[], next: FileTypeFilter[]): FileTypeFilter[] {
  const added = next.filter((v) => !old.includes(v));
  if (added.includes('folder')) return ['folder'];
  if (added.includes('other')) return ['other'];
  if (added.length > 0 && old.some((v) => EXCLUSIVE.includes(v))) return next.filter((v) => !EXCLUSIVE.includes(v));
  return next;
}

export function hasSelectedFilter(filters: SearchFilters, activeDataSource: DataSourceId) {
  return (
    (!!filters.modifiedTime && filters.modifiedTime !== 'any') ||
    (!!filters.fileSize && filters.fileSize !== 'any') ||
    (filters.fileTypes?.length ?? 0) > 0 ||
    (activeDataSource === 'cloud' && (filters.sources?.length ?? 0) > 0)
  );
}

function ClearableSelect({
  width,
  value,
  placeholder,
  options,
  onChange,
  onClear,
  showClear,
  name,
}: {
  width: number;
  value: string | undefined;
  placeholder: string;
  options: { value: string; label: string }[];
  onChange: (value: string) => void;
  onClear: () => void;
  showClear: boolean;
  name: string;
}) {
  return (
    <div className="relative" style={{ width }} data-filter={name}>
      <Select value={value ?? ''} onValueChange={onChange}>
        {/* While the value can be cleared, the "×" takes the chevron's place at the right end. */}
        <SelectTrigger className={cn('w-full', showClear && '[&>svg]:invisible')}>
          <SelectValue placeholder={placeholder} />
        </SelectTrigger>
        <SelectContent position="popper">
          {options.map((o) => (
            <SelectItem key={o.value} value={o.value}>
              {o.label}
            </SelectItem>
          ))}
        </SelectContent>
      </Select>
      {showClear && (
        <button
          type="button"
          aria-label="Clear"
          onClick={onClear}
          data-clear=""
          className="absolute right-2 top-1/2 flex size-6 -translate-y-1/2 cursor-pointer items-center justify-center rounded text-gray-400 hover:text-white"
        >
          ×
        </button>
      )}
    </div>
  );
}

const toLocalInput = (ms: number | undefined) => {
  if (ms == null) return '';
  const d = new Date(ms);
  const pad = (v: number) => String(v).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
};

export function CustomTimeDialog({
  open,
  startMs,
  endMs,
  onConfirm,
  onCancel,
}: {
  open: boolean;
  startMs?: number;
  endMs?: number;
  onConfirm: (startMs: number, endMs: number) => void;
  onCancel: () => void;
}) {
  const { t } = useTranslation();
  const [start, setStart] = useState('');
  const [end, setEnd] = useState('');
  useEffect(() => {
    if (!open) return;
    setStart(toLocalInput(startMs));
    setEnd(toLocalInput(endMs));
  }, [open, startMs, endMs]);
  if (!open) return null;
  const confirm = () => {
    // A "datetime-local" value without a zone reads as local time.
    const s = start ? new Date(start).getTime() : NaN;
    const e = end ? new Date(end).getTime() : NaN;
    if (Number.isNaN(s) || Number.isNaN(e) || s > e) return;
    onConfirm(s, e);
  };
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/40" role="dialog" aria-modal="true">
      <div className="w-full max-w-md rounded-lg border bg-popover p-6 shadow-lg">
        <h2 className="mb-4 text-lg font-semibold">{t('search.filters.custom')}</h2>
        {[
          ['custom-start', t('common.start'), start, setStart],
          ['custom-end', t('common.end'), end, setEnd],
        ].map(([id, label, value, set]) => (
          <label key={id as string} className="mb-3 flex items-center gap-3 text-sm">
            <span className="w-16">{label as string}</span>
            <input
              id={id as string}
              type="datetime-local"
              value={value as string}
              onChange={(e) => (set as (v: string) => void)(e.target.value)}
              className="h-9 flex-1 rounded-md border border-input bg-transparent px-3 [color-scheme:dark]"
            />
          </label>
        ))}
        <div className="mt-5 flex justify-end gap-2">
          <Button variant="outline" onClick={onCancel}>
            {t('common.cancel')}
          </Button>
          <Button onClick={confirm}>{t('common.confirm')}</Button>
        </div>
      </div>
    </div>
  );
}

export function FilterBar({
  filters,
  onChange,
  activeDataSource,
  supportedTypes,
  onSourceTab,
}: {
  filters: SearchFilters;
  onChange: (filters: SearchFilters) => void;
  activeDataSource: DataSourceId;
  supportedTypes: DataSourceType[];
  onSourceTab: (tab: DataSourceId) => void;
}) {
  const { t } = useTranslation();
  const [customOpen, setCustomOpen] = useState(false);
  const options = (list: readonly (readonly [string, string])[]) => list.map(([value, key]) => ({ value, label: t(key) }));
  const noBounds = { customStartMs: undefined, customEndMs: undefined };

  return (
    <div data-filter-bar="" className="mt-3 flex flex-wrap items-center gap-3 px-4">
      <ClearableSelect
        name="time"
        width={150}
        value={filters.modifiedTime}
        placeholder={t('search.filters.modifiedTime')}
        options={options(TIME_OPTIONS)}
        showClear={!!filters.modifiedTime && filters.modifiedTime !== 'any'}
        onChange={(v) => {
          if (v === 'custom') {
            onChange({ ...filters, modifiedTime: 'custom' });
            setCustomOpen(true);
          } else {
            onChange({ ...filters, modifiedTime: v as SearchFilters['modifiedTime'], ...noBounds });
          }
        }}
        onClear={() => onChange({ ...filters, modifiedTime: 'any', ...noBounds })}
      />
      <ClearableSelect
        name="size"
        width={130}
        value={filters.fileSize}
        placeholder={t('search.filters.fileSize')}
        options={options(SIZE_OPTIONS)}
        showClear={!!filters.fileSize && filters.fileSize !== 'any'}
        onChange={(v) => onChange({ ...filters, fileSize: v as SearchFilters['fileSize'] })}
        onClear={() => onChange({ ...filters, fileSize: 'any' })}
      />
      <div style={{ width: 180 }} data-filter="type">
        <MultiSelect
          value={filters.fileTypes ?? []}
          options={options(TYPE_OPTIONS)}
          placeholder={t('search.filters.fileType')}
          onChange={(next) =>
            onChange({ ...filters, fileTypes: applyTypeChange(filters.fileTypes ?? [], next as FileTypeFilter[]) })
          }
        />
      </div>
      <ClearableSelect
        name="source"
        width={180}
        value={filters.sources?.[0]}
        placeholder={t('search.filters.source')}
        options={[
          ...supportedTypes.map((s) => ({ value: String(s.type), label: s.name })),
          { value: 'local', label: t('search.filters.sourceLocal') },
        ]}
        showClear={(filters.sources?.length ?? 0) > 0}
        onChange={(v) => {
          onSourceTab(v === 'local' ? 'local' : 'cloud');
          onChange({ ...filters, sources: [v] });
        }}
        onClear={() => onChange({ ...filters, sources: [] })}
      />
      {hasSelectedFilter(filters, activeDataSource) && (
        <Button variant="link" size="sm" className="ml-auto" onClick={() => onChange({})}>
          {t('search.filters.reset')}
        </Button>
      )}
      <CustomTimeDialog
        open={customOpen}
        startMs={filters.customStartMs}
        endMs={filters.customEndMs}
        onConfirm={(customStartMs, customEndMs) => {
          onChange({ ...filters, modifiedTime: 'custom', customStartMs, customEndMs });
          setCustomOpen(false);
        }}
        onCancel={() => {
          setCustomOpen(false);
          if (filters.customStartMs == null || filters.customEndMs == null)
            onChange({ ...filters, modifiedTime: 'any', ...noBounds });
        }}
      />
    </div>
  );
}
