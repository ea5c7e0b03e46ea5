import { Search, Settings } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { cn } from '@/lib/utils';

// The column at the left edge: search at the top, settings at the bottom.
export function Sidebar({ currentPage = 'search' }: { currentPage?: 'search' | 'setting' }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const button = (page: 'search' | 'setting', title: string, Icon: typeof Search) => (
    <button
      type="button"
      title={title}
      aria-label={title}
      aria-current={currentPage === page ? 'page' : undefined}
      // The settings button navigates from the settings page too: it brings back the page's
      // first tab.
      onClick={() => (page === 'setting' || currentPage !== page) && navigate(page === 'search' ? '/search' : '/setting')}
      className={cn(
        'flex size-10 cursor-pointer items-center justify-center rounded-lg',
        currentPage === page ? 'bg-[var(--blue-primary)] text-white' : 'text-gray-400 hover:bg-gray-700',
      )}
    >
      <Icon className="size-5" />
    </button>
  );
  return (
    <nav data-sidebar="" className="flex h-full w-16 shrink-0 flex-col items-center justify-between border-r bg-[var(--gray-20)] p-3">
      {button('search', t('sidebar.search'), Search)}
      {button('setting', t('sidebar.settings'), Settings)}
    </nav>
  );
}
