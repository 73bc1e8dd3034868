import { Component, type ErrorInfo, type ReactNode } from 'react'
import { Button } from '../components/Button'

interface State {
  failed: boolean
}

// The last resort when drawing fails anywhere: a panel offering a fresh start of the page.
export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { failed: false }

  static getDerivedStateFromError(): State {
    return { failed: true }
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error('Drawing failed', error, info.componentStack)
  }

  render() {
    if (!this.state.failed) return this.props.children
    return (
      <div className="panel">
        <div className="flex flex-1 flex-col items-center justify-center gap-3 p-6 text-center">
          <h1 className="text-lg font-semibold text-text">Something went wrong</h1>
          <p className="text-sm text-muted">An unexpected error occurred. Reload to try again.</p>
          <Button onClick={() => window.location.reload()}>Reload</Button>
        </div>
      </div>
    )
  }
}
