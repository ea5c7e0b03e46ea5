import { CircleHelp, FolderOpen, FolderX, Plus, RefreshCw, Search, Trash2 } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { IndexStatus } from '@/components/IndexStatus';
import { Button } from '@/components/ui/button';
import { Input } from '@/components/ui/input';
import { Slider } from '@/components/ui/slider';
import { Switch } from '@/components/ui/switch';
import { formatSizeLimit } from '@/lib/format';
import { useIndexProgress } from '@/lib/indexProgress';
import { MAX_FILE_SIZE_RANGE, MAX_RESULTS_RANGE, type SettingsController } from '@/lib/useSettings';
import { cn } from '@/lib/utils';

function SectionHeading({ icon, tint, title, description, extra }: { icon: React.ReactNode; tint: string; title: string; description: string; extra?: React.ReactNode }) {
  return (
    <div className="mb-5">
      <div className="flex items-center gap-2">
        <span className={cn('flex size-7 items-center justify-center rounded-md', tint)}>{icon}</span>
        <h2 className="text-base font-semibold text-white">{title}</h2>
        {extra}
      </div>
      <p className="mt-1 text-sm text-gray-400">{description}</p>
    </div>
  );
}

function SliderRow({
  label,
  description,
  shown,
  range,
  value,
  onMove,
  testId,
}: {
  label: string;
  description: string;
  shown: string;
  range: { min: number; max: number; step: number };
  value: number;
  onMove: (value: number) => void;
  testId: string;
}) {
  return (
    <div data-setting={testId} className="space-y-3">
      <div className="flex items-start justify-between gap-4">
        <div>
          <div className="text-sm font-medium text-white">{label}</div>
          <div className="text-xs text-gray-400">{description}</div>
        </div>
        <span data-setting-value="" className="font-mono text-lg text-white">
          {shown}
        </span>
      </div>
      <Slider
        aria-label={label}
        min={range.min}
        max={range.max}
        step={range.step}
        value={[value]}
        onValueChange={([next]) => onMove(next)}
      />
    </div>
  );
}

export function GeneralTab({ settings, onGlobHelp }: { settings: SettingsController; onGlobHelp: () => void }) {
  const { t } = useTranslation();
  const progress = useIndexProgress();
  const canAdd = settings.pathInput.trim() !== '' && !settings.isAdding;
  return (
    <div className="space-y-6">
      <section className="rounded-lg bg-[var(--gray-20)] p-6">
        <SectionHeading
          icon={<Search className="size-4 text-green-400" />}
          tint="bg-green-500/15"
          title={t('settings.search.title')}
          description={t('settings.search.description')}
        />
        <div className="space-y-6">
          <SliderRow
            testId="max-results"
            label={t('settings.search.maxResultsLabel')}
            description={t('settings.search.maxResultsDescription')}
            shown={String(settings.maxSearchResults)}
            range={MAX_RESULTS_RANGE}
            value={settings.maxSearchResults}
            onMove={settings.moveMaxResults}
          />
          <Switch
            checked={settings.indexFileContent}
            onChange={(next) => void settings.toggleIndexContent(next)}
            label={t('settings.search.indexContentLabel')}
            description={t('settings.search.indexContentDescription')}
          />
          {settings.indexFileContent && (
            <SliderRow
              testId="max-file-size"
              label={t('settings.search.maxFileSizeLabel')}
              description={t('settings.search.maxFileSizeDescription')}
              shown={formatSizeLimit(settings.maxFileSize)}
              range={MAX_FILE_SIZE_RANGE}
              value={settings.maxFileSize}
              onMove={settings.moveMaxFileSize}
            />
          )}
        </div>
      </section>

      <section className="rounded-lg bg-[var(--gray-20)] p-6">
        <SectionHeading
          icon={<FolderX className="size-4 text-orange-400" />}
          tint="bg-orange-500/15"
          title={t('settings.paths.title')}
          description={t('settings.paths.description')}
          extra={
            <button
              type="button"
              title={t('settings.paths.globHelpTitle')}
              aria-label={t('settings.paths.globHelpTitle')}
              onClick={onGlobHelp}
              className="cursor-pointer text-gray-400 hover:text-white"
            >
              <CircleHelp className="size-4" />
            </button>
          }
        />
        <div className="space-y-3">
          <div>
            <div className="text-sm font-medium text-white">{t('settings.paths.excludePathsLabel')}</div>
            <div className="text-xs text-gray-400">{t('settings.paths.excludePathsDescription')}</div>
          </div>
          <div className="flex gap-2">
            <div className="relative flex-1">
              <Input
                data-exclude-input=""
                value={settings.pathInput}
                placeholder={t('settings.paths.excludePathsPlaceholder')}
                onChange={(e) => settings.setPathInput(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
                    e.preventDefault();
                    void settings.addPath();
                  }
                }}
                className="pr-10"
              />
              <button
                type="button"
                title={t('settings.paths.selectFolderTitle')}
                aria-label={t('settings.paths.selectFolderTitle')}
                onClick={() => void settings.chooseFolder()}
                className="absolute right-2 top-1/2 -translate-y-1/2 cursor-pointer text-gray-400 hover:text-white"
              >
                <FolderOpen className="size-4" />
              </button>
            </div>
            <Button type="button" variant="blue" size="icon" aria-label={t('common.add')} title={t('common.add')} disabled={!canAdd} onClick={() => void settings.addPath()}>
              <Plus className="size-4" />
            </Button>
          </div>
          <ul data-exclude-list="" className="max-h-48 overflow-y-auto rounded-md border border-gray-700">
            {settings.excludePaths.length === 0 ? (
              <li className="py-4 text-center text-sm text-gray-500">{t('settings.paths.noPathsConfigured')}</li>
            ) : (
              settings.excludePaths.map((path) => (
                <li key={path} data-exclude-path={path} className="flex items-center gap-2 border-b border-gray-700 px-3 py-2 last:border-b-0">
                  <span className="min-w-0 flex-1 truncate font-mono text-sm text-gray-200" title={path}>
                    {path}
                  </span>
                  <button
                    type="button"
                    title={t('settings.paths.deletePathTitle')}
                    aria-label={t('settings.paths.deletePathTitle')}
                    onClick={() => void settings.removePath(path)}
                    className="cursor-pointer text-gray-400 hover:text-red-400"
                  >
                    <Trash2 className="size-4" />
                  </button>
                </li>
              ))
            )}
          </ul>
        </div>

        <div className="mt-6 border-t border-gray-700 pt-6">
          <div className="text-sm font-medium text-white">{t('settings.paths.reindexTitle')}</div>
          <p className="mb-3 text-xs text-gray-400">{t('settings.paths.reindexDescription')}</p>
          <Button type="button" variant="destructive" disabled={settings.isReindexing} onClick={() => void settings.reindex()}>
            <RefreshCw className={cn('size-4', settings.isReindexing && 'animate-spin')} />
            {settings.isReindexing ? t('settings.paths.reindexingButton') : t('settings.paths.reindexButton')}
          </Button>
          {settings.isReindexing && (
            <div className="mt-2 flex items-center gap-2 text-xs text-gray-400">
              <span className="size-2 animate-pulse rounded-full bg-sky-400" />
              {t('settings.paths.reindexingStatus')}
            </div>
          )}
          <IndexStatus className="mt-4" {...progress} />
        </div>
      </section>
    </div>
  );
}
