import type { ReactNode, SVGProps } from 'react'

// Our own drawings on a 24-unit grid. Outline icons stroke with the current
// text colour; filled ones (play, pause, stop) fill with it.

export interface IconProps extends Omit<SVGProps<SVGSVGElement>, 'children'> {
  size?: number
  strokeWidth?: number
}

function outline(paths: ReactNode) {
  return function OutlineIcon({ size = 16, strokeWidth = 2, ...rest }: IconProps) {
    return (
      <svg
        width={size}
        height={size}
        viewBox="0 0 24 24"
        fill="none"
        stroke="currentColor"
        strokeWidth={strokeWidth}
        strokeLinecap="round"
        strokeLinejoin="round"
        aria-hidden="true"
        focusable="false"
        {...rest}
      >
        {paths}
      </svg>
    )
  }
}

function filled(paths: ReactNode) {
  return function FilledIcon({ size = 16, strokeWidth: _unused, ...rest }: IconProps) {
    return (
      <svg
        width={size}
        height={size}
        viewBox="0 0 24 24"
        fill="currentColor"
        aria-hidden="true"
        focusable="false"
        {...rest}
      >
        {paths}
      </svg>
    )
  }
}

export const ArrowLeftIcon = outline(
  <>
    <path d="M19 12H5" />
    <path d="M11 6l-6 6 6 6" />
  </>,
)

export const BellIcon = outline(
  <>
    <path d="M6 9.5a6 6 0 0 1 12 0c0 5 2 6.5 2 6.5H4s2-1.5 2-6.5" />
    <path d="M10 19.5a2.2 2.2 0 0 0 4 0" />
  </>,
)

export const BuildingIcon = outline(
  <>
    <rect x="5" y="3" width="14" height="18" rx="1.5" />
    <path d="M9 7h1.5M13.5 7H15M9 11h1.5M13.5 11H15M9 15h1.5M13.5 15H15" />
    <path d="M10.5 21v-2.5h3V21" />
  </>,
)

export const CheckIcon = outline(<path d="M5 12.5l4.5 4.5L19 7.5" />)

export const ChevronLeftIcon = outline(<path d="M14.5 6l-6 6 6 6" />)

export const ChevronRightIcon = outline(<path d="M9.5 6l6 6-6 6" />)

export const ClockIcon = outline(
  <>
    <circle cx="12" cy="12" r="9" />
    <path d="M12 7v5l3.2 2" />
  </>,
)

export const ExternalLinkIcon = outline(
  <>
    <path d="M14 4h6v6" />
    <path d="M20 4l-9 9" />
    <path d="M18 14v4.5a1.5 1.5 0 0 1-1.5 1.5h-11A1.5 1.5 0 0 1 4 18.5v-11A1.5 1.5 0 0 1 5.5 6H10" />
  </>,
)

export const LockIcon = outline(
  <>
    <rect x="5" y="11" width="14" height="10" rx="2" />
    <path d="M8 11V8a4 4 0 0 1 8 0v3" />
  </>,
)

export const PlusIcon = outline(<path d="M12 5v14M5 12h14" />)

export const SelectorIcon = outline(
  <>
    <path d="M8 9.5l4-4 4 4" />
    <path d="M8 14.5l4 4 4-4" />
  </>,
)

export const CrossIcon = outline(<path d="M6.5 6.5l11 11M17.5 6.5l-11 11" />)

export const PlayIcon = filled(
  <path d="M8 5.2v13.6a1 1 0 0 0 1.5.86l11-6.8a1 1 0 0 0 0-1.72l-11-6.8A1 1 0 0 0 8 5.2z" />,
)

export const PauseIcon = filled(
  <>
    <rect x="6" y="4.5" width="4.5" height="15" rx="1.2" />
    <rect x="13.5" y="4.5" width="4.5" height="15" rx="1.2" />
  </>,
)

export const StopIcon = filled(<rect x="5.5" y="5.5" width="13" height="13" rx="2" />)
