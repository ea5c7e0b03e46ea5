import { PageFrame } from '@/components/PageFrame';

export function AuthPage() {
  return <PageFrame page="auth" />;
}
