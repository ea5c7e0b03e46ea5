import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Link } from 'react-router';
import { PageFrame } from '@/components/PageFrame';
import { Button } from '@/components/ui/button';
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from '@/components/ui/card';
import { useAuthStore } from '@/lib/auth/authStore';
import { HAS_ACCOUNT_SERVER } from '@/lib/auth/settings';
import { useRequireAuth } from '@/lib/auth/useAuthGuard';

function HomeCard({ to, title, description, children }: { to?: string; title: string; description: string; children: ReactNode }) {
  const card = (
    <Card className="h-full border-gray-700 bg-[var(--gray-20)] text-white transition-colors hover:border-gray-500">
      <CardHeader>
        <CardTitle>{title}</CardTitle>
        <CardDescription className="text-gray-400">{description}</CardDescription>
      </CardHeader>
      <CardContent className="text-sm text-gray-300">{children}</CardContent>
    </Card>
  );
  return to ? (
    <Link to={to} className="block">
      {card}
    </Link>
  ) : (
    card
  );
}

function Figure({ label, value }: { label: string; value: string }) {
  return (
    <div data-home-figure="" className="rounded-lg bg-[var(--gray-20)] p-4">
      <div className="text-sm text-gray-400">{label}</div>
      <div className="mt-1 text-2xl font-semibold text-white">{value}</div>
    </div>
  );
}

// The view of `/`: the signed-in user, sign-out, and the ways to the search and settings pages.
// A build without an account server shows its notice in place of the user and sign-out.
export function HomePage() {
  const { t } = useTranslation();
  const guard = useRequireAuth();
  const { user, logout } = useAuthStore();

  // Signed out, the guard is about to move on to /auth: nothing of the page shows meanwhile.
  if (!guard.isAllowed) {
    return (
      <div data-page="home" data-loading-view="" className="flex min-h-screen flex-col items-center justify-center gap-3 bg-[#2B2E39]">
        <div className="h-8 w-8 animate-spin rounded-full border-2 border-transparent border-b-sky-400" />
        <p className="text-sm text-gray-300">加载中...</p>
      </div>
    );
  }

  const signOut = () => {
    logout().catch((error) => console.error('Logout failed:', error));
  };

  return (
    <PageFrame page="home" className="bg-[#2B2E39] p-8 text-white">
      <header className="mb-8 flex items-start justify-between gap-4">
        <div>
          <h1 className="text-3xl font-bold">Trovia</h1>
          <p className="text-gray-400">智能文件搜索系统</p>
        </div>
        {HAS_ACCOUNT_SERVER && (
          <div className="flex items-center gap-4 text-right">
            <div>
              <div data-home-welcome="">欢迎回来，{user?.name || '用户'}</div>
              <div className="text-sm text-gray-400">{user?.email}</div>
            </div>
            <Button type="button" variant="outline" onClick={signOut}>
              退出登录
            </Button>
          </div>
        )}
      </header>
      <div className="grid gap-6 md:grid-cols-3">
        <HomeCard to="/search" title="文件搜索" description="快速搜索和定位您的文件">
          按文件名和内容快速找到本机与云端的文件。
        </HomeCard>
        <HomeCard to="/setting" title="系统设置" description="配置您的搜索偏好和系统选项">
          自定义搜索行为、索引选项和其他系统设置。
        </HomeCard>
        <HomeCard title="用户资料" description="管理您的账户信息">
          {HAS_ACCOUNT_SERVER ? (
            <>
              <p>查看和更新您的个人资料信息。</p>
              <p className="mt-3">姓名：{user?.name}</p>
              <p>邮箱：{user?.email}</p>
            </>
          ) : (
            <p data-no-account-server="">{t('settings.noAccountServer')}</p>
          )}
        </HomeCard>
      </div>
      <div className="mt-8 grid gap-6 md:grid-cols-3">
        <Figure label="今日搜索次数" value="0" />
        <Figure label="索引文件数量" value="-" />
        <Figure label="最后索引时间" value="暂无数据" />
      </div>
    </PageFrame>
  );
}
