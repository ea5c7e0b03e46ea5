import { Cloud, Info, Settings, UserRound } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { TabsList, TabsTrigger } from '@/components/ui/tabs';

// The tabs in the order of the list; `?tab=` selects one. A value naming no tab here selects
// none and leaves the panel empty.
export const SETTING_TABS = [
  { value: 'profile', label: 'settings.profile', Icon: UserRound },
  { value: 'bindings', label: 'settings.dataSourceBindings.tab', Icon: Cloud },
  { value: 'general', label: 'settings.general', Icon: Settings },
  { value: 'about', label: 'about.title', Icon: Info },
] as const;

// The settings page's vertical tab list, inside the page's Tabs.
export function SettingsTabList() {
  const { t } = useTranslation();
  return (
    <TabsList className="sticky top-0 flex h-screen w-60 shrink-0 flex-col items-stretch justify-start gap-1 rounded-none bg-[var(--gray-20)] p-2">
      {SETTING_TABS.map(({ value, label, Icon }) => (
        <TabsTrigger
          key={value}
          value={value}
          className="h-9 w-full flex-none justify-start gap-2 px-3 text-gray-300 hover:bg-white/10 data-[state=active]:bg-[var(--blue-primary)] data-[state=active]:text-white"
        >
          <Icon className="size-4" />
          {t(label)}
        </TabsTrigger>
      ))}
    </TabsList>
  );
}
