import { useEffect, useRef } from 'react'
import { useLocation, useNavigate } from 'react-router'
import { invokeHost } from '../lib/bridge'

// The frame's shortcuts: Meta+Q quits; Escape hides the popover on "/" and goes back elsewhere.
export function useFrameKeys(onFailure: (failure: unknown) => void) {
  const location = useLocation()
  const navigate = useNavigate()
  // The listener is installed once; it reads the current route through a ref.
  const current = useRef({ pathname: location.pathname, navigate, onFailure })
  current.current = { pathname: location.pathname, navigate, onFailure }

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const { pathname, navigate, onFailure } = current.current
      if (event.metaKey && event.key.toLowerCase() === 'q') {
        event.preventDefault()
        Promise.resolve(invokeHost('quit_app')).catch(onFailure)
      } else if (event.key === 'Escape') {
        if (pathname === '/') Promise.resolve(invokeHost('hide_popover')).catch(onFailure)
        else navigate(-1)
      }
    }
    window.addEventListener('keydown', onKey)
    return () => window.removeEventListener('keydown', onKey)
  }, [])
}
