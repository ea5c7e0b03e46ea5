import { useEffect } from 'react';

export const NOT_FOUND_TITLE = '404: This page could not be found.';

// Black on white, or white on black when the system prefers a dark scheme.
export function NotFoundPage() {
  useEffect(() => {
    document.title = NOT_FOUND_TITLE;
  }, []);
  return (
    <div
      data-page="not-found"
      className="fixed inset-0 flex items-center justify-center bg-white text-black [@media(prefers-color-scheme:dark)]:bg-black [@media(prefers-color-scheme:dark)]:text-white"
    >
      <h1 className="mr-5 border-r border-current/30 pr-6 text-2xl font-medium leading-[49px]">404</h1>
      <h2 className="text-sm font-normal leading-[49px]">This page could not be found.</h2>
    </div>
  );
}
