import { PageFrame } from '@/components/PageFrame';

export function SettingPage() {
  return <PageFrame page="setting" className="bg-[#2B2E39]" />;
}
