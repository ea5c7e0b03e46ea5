import { useContext, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { CloudSourceContext } from '@/lib/search/cloud';
import { useAccountStatusPoll } from '@/lib/search/useAccountStatus';
import { formatCount } from '@/lib/format';
import { cn } from '@/lib/utils';

// "Indexed: 1,234 cloud files", green "Indexing" while the server is still at it.
export function CloudIndexStatus() {
  const { t, i18n } = useTranslation();
  const cloud = useContext(CloudSourceContext);
  const [count, setCount] = useState(0);
  const [status, setStatus] = useState('');
  useAccountStatusPoll(
    cloud,
    true,
    (reply) => {
      setCount((reply.usedTotalDocCount ?? 0) + (reply.usedTotalOnlyDocNameCount ?? 0));
      setStatus(reply.allDatasourceStatus ?? '');
    },
    'Failed to fetch cloud index data:',
  );
  const running = status === 'running';
  return (
    <div className="flex justify-end">
      <span data-cloud-index-status="" className={cn('rounded-md bg-[#1a1a1a] px-2 py-1 text-xs', running ? 'text-green-400' : 'text-gray-400')}>
        {running ? t('search.cloudIndexStatus.indexing', '索引中') : t('search.cloudIndexStatus.indexed', '已索引')}:{' '}
        {formatCount(count, i18n.language)} {t('search.cloudIndexStatus.cloudFiles', '个云端文件')}
      </span>
    </div>
  );
}

export default CloudIndexStatus;
