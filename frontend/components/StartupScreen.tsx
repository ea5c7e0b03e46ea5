// What every document shows until the first page has rendered: a ring spinner and the
// loading text on the dark background. The same markup is written into the static documents
// at build time, so the window is never empty while the scripts load.
export function StartupScreen({ label }: { label: string }) {
  return (
    <div
      data-startup-screen=""
      className="fixed inset-0 flex flex-col items-center justify-center gap-3 bg-[#2B2E39]"
    >
      <div className="h-8 w-8 animate-spin rounded-full border-2 border-transparent border-b-sky-400" />
      <p className="text-sm text-gray-300">{label}</p>
    </div>
  );
}
