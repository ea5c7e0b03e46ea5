import { Search } from 'lucide-react';
import { useTranslation } from 'react-i18next';

export function EmptyState({ noResults }: { noResults: boolean }) {
  const { t } = useTranslation();
  return (
    <div data-empty-state="" className="mt-40 flex flex-col items-center gap-3 text-gray-400">
      <Search className="size-12 opacity-50" />
      <p>{t(noResults ? 'search.emptyState.noResults' : 'search.emptyState.startSearching')}</p>
    </div>
  );
}

export default EmptyState;
