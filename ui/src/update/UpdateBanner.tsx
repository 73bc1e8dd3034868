import { restartApp } from './updates'
import { useUpdateCheck } from './useUpdateCheck'

/**
 * Runs the update loop for as long as it is mounted and, once a version is
 * installed, shows the strip that offers to restart into it.
 */
export function UpdateBanner({ onRestartFailure }: { onRestartFailure: (failure: unknown) => void }) {
  const version = useUpdateCheck()
  if (version === null) return null
  return (
    <div
      role="status"
      className="flex shrink-0 items-center gap-2 bg-accent-soft px-4 py-2 text-xs font-medium text-accent"
    >
      <span className="min-w-0 flex-1 break-words">{`Version ${version} is ready.`}</span>
      <button
        type="button"
        className={
          'shrink-0 rounded-md hover:underline ' +
          'focus-ring'
        }
        onClick={() => restartApp().catch(onRestartFailure)}
      >
        Restart to update
      </button>
    </div>
  )
}
