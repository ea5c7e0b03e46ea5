import { useTranslation } from 'react-i18next';
import { Button } from '@/components/ui/button';
import type { BindingsState } from '@/lib/bindings/controller';
import { useBindings, type BindingsActions } from '@/lib/bindings/useBindings';
import { formatUtcTimestamp } from '@/lib/format';
import { HAS_ACCOUNT_SERVER } from '@/lib/auth/settings';
import { sourceIcon, type DataSourceType } from '@/lib/search/cloud';
import type { Notify } from '@/lib/useSettings';

function BusyLabel({ text }: { text: string }) {
  return (
    <>
      <span className="size-3 animate-spin rounded-full border-2 border-current border-t-transparent" />
      {text}
    </>
  );
}

// One source type: its icon, name, bound e-mail and buttons; the last-sync line under the box.
export function BindingCard({ type, state, actions }: { type: DataSourceType; state: BindingsState; actions: BindingsActions }) {
  const { t } = useTranslation();
  const code = type.type;
  const bound = state.bound[code] === true;
  const binding = state.binding[code] === true;
  const unbinding = state.unbinding[code] === true;
  const picking = state.picking[code] === true;
  const lastSync = formatUtcTimestamp(state.lastSync[code]);
  const k = (key: string) => t(`settings.dataSourceBindings.${key}`);
  return (
    <div data-binding-card={code} data-bound={bound}>
      <div className="flex flex-col items-center gap-2 rounded-lg border border-gray-700 bg-[var(--gray-20)] p-5 text-center">
        <img src={sourceIcon(type)} width={48} height={48} alt={type.name} className="size-12" />
        <div data-binding-name="" className="font-medium text-white">{type.name}</div>
        <div data-binding-email="" className="h-5 w-full truncate text-sm text-gray-400">
          {(bound && state.emails[code]) || ' '}
        </div>
        <div className="flex gap-2">
          <Button
            type="button"
            size="sm"
            variant={bound ? 'outline' : 'blue'}
            disabled={binding || unbinding}
            onClick={() => (bound ? actions.unbind(code) : actions.bind(type))}
          >
            {binding ? <BusyLabel text={k('binding')} /> : unbinding ? <BusyLabel text={k('unbinding')} /> : k(bound ? 'unbind' : 'bind')}
          </Button>
          {bound && code === 10 && (
            <Button type="button" size="sm" variant="default" disabled={picking} onClick={() => actions.selectFiles(code)}>
              {picking ? <BusyLabel text={k('selectingFiles')} /> : k('selectFiles')}
            </Button>
          )}
        </div>
      </div>
      <div data-binding-sync="" className="mt-1 h-4 text-center text-xs text-gray-500">
        {lastSync ? `${k('lastSyncTime')}:${lastSync}` : ' '}
      </div>
    </div>
  );
}

// The bindings tab: the account server's source types as cards, loaded afresh on each mount; a
// build without an account server shows its notice and loads nothing.
export function BindingsTab({ onShowToast }: { onShowToast: Notify }) {
  const { t } = useTranslation();
  const k = (key: string) => t(`settings.dataSourceBindings.${key}`);
  return (
    <div data-bindings-tab="">
      <div className="mb-6">
        <h2 className="text-lg font-semibold text-white">{k('title')}</h2>
        <p className="text-sm text-gray-400">{k('description')}</p>
      </div>
      {HAS_ACCOUNT_SERVER ? (
        <BindingCards onShowToast={onShowToast} />
      ) : (
        <p data-no-account-server="" className="text-sm text-gray-300">
          {t('settings.noAccountServer')}
        </p>
      )}
    </div>
  );
}

function BindingCards({ onShowToast }: { onShowToast: Notify }) {
  const { t } = useTranslation();
  const { state, actions } = useBindings(onShowToast);
  const k = (key: string) => t(`settings.dataSourceBindings.${key}`);
  if (state.isLoading) {
    return <p className="my-12 text-center text-sm text-gray-400">{k('loading')}</p>;
  }
  if (state.error !== null) {
    return <p data-bindings-error="" className="text-sm text-destructive">{state.error}</p>;
  }
  if (state.types.length === 0) {
    return <p data-bindings-empty="" className="text-sm text-gray-400">{k('empty')}</p>;
  }
  return (
    <>
      <div className="grid grid-cols-1 gap-4 sm:grid-cols-2 lg:grid-cols-3">
        {state.types.map((type) => (
          <BindingCard key={`${type.type}-${type.name}`} type={type} state={state} actions={actions} />
        ))}
      </div>
      <p data-privacy-notice="" className="mt-6 border-t border-gray-700 pt-4 text-xs text-gray-400">
        {k('privacyNotice')}
      </p>
    </>
  );
}
