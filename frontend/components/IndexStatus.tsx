import { useTranslation } from 'react-i18next';
import { formatCount } from '@/lib/format';
import { cn } from '@/lib/utils';
import { shownFileCount, type IndexProgress } from '@/lib/indexProgress';

// "Indexed: 12,345 local files", right-aligned in a small box.
export function IndexStatus({ className, ...progress }: IndexProgress & { className?: string }) {
  const { t, i18n } = useTranslation();
  const count = formatCount(shownFileCount(progress), i18n.language);
  return (
    <div className={cn('flex justify-end', className)}>
      <span data-index-status="" className="rounded-md bg-[#1a1a1a] px-2 py-1 text-xs text-gray-400">
        {t('search.indexStatus.indexed')}: {count} {t('search.indexStatus.localFiles')}
      </span>
    </div>
  );
}

export default IndexStatus;
