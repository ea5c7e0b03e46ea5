import { PageFrame } from '@/components/PageFrame';

export function HomePage() {
  return <PageFrame page="home" />;
}
