import { useEffect } from 'react'
import { Button } from '../components/Button'
import { PromptSheet } from '../components/PromptSheet'
import { invokeHost } from '../lib/bridge'
import { useTimer } from './TimerProvider'

// Asked before a second timer starts while one runs in another business of
// the user (from a row, the editor, the menu-bar menu or the shortcut alike):
// the popover comes up with the question, and nothing starts until it is answered.
export function SecondTimerQuestion() {
  const { question } = useTimer()
  useEffect(() => {
    if (question) invokeHost('show_popover').catch(() => {})
  }, [question])
  if (!question) return null
  return (
    <PromptSheet
      label="A timer runs in another business"
      text={question.text}
      onKeyDown={(event) => {
        if (event.key === 'Escape') {
          event.stopPropagation()
          question.answer(false)
        }
      }}
    >
      <Button className="w-full" autoFocus onClick={() => question.answer(true)}>
        Stop and start
      </Button>
      <Button variant="secondary" className="w-full" onClick={() => question.answer(false)}>
        Cancel
      </Button>
    </PromptSheet>
  )
}
