import { useEffect, useRef, useState, type FormEvent } from 'react'
import { useLocation, useNavigate, useParams, useSearchParams } from 'react-router'
import { useAuth } from '../account/AuthProvider'
import { createEntry, deleteEntry, fetchEntry, updateEntryIfUnchanged } from '../offline/entries'
import type { TimeEntry } from '../backend/types'
import { Button } from '../components/Button'
import { Field, SelectField } from '../components/Field'
import { ArrowLeftIcon } from '../components/icons'
import { failureMessage } from '../lib/errorText'
import {
  dayLabel,
  elapsedSeconds,
  formatHoursMinutes,
  isRunning,
  isSameDay,
  manualEntrySpan,
  parseDateKey,
  parseDuration,
} from './arithmetic'
import { dayPath } from './DayScreen'
import { openerOf, type OpenerState } from './editorFocus'
import { useTimer } from './TimerProvider'
import { groupProjectsByClient, offeredProjects, useProjects } from './useProjects'

export const noProjectsHint = 'No projects can take time yet. Create or reopen one on the web app.'
export const changedElsewhereText = 'This entry was changed elsewhere. Your changes were not saved.'

export function EntryEditor() {
  const { id } = useParams()
  const isNew = id === undefined
  const [params] = useSearchParams()
  const navigate = useNavigate()
  const { organization } = useAuth()
  const { start } = useTimer()
  const projectList = useProjects()

  const [entry, setEntry] = useState<TimeEntry | null>(null)
  const [loadingEntry, setLoadingEntry] = useState(!isNew)
  const [projectId, setProjectId] = useState('')
  const [notes, setNotes] = useState('')
  const [durationText, setDurationText] = useState('')
  const [saving, setSaving] = useState(false)
  const [error, setError] = useState<string | null>(null)
  // The entry changed elsewhere since it was loaded: the input stays until the user loads the new version.
  const [changedElsewhere, setChangedElsewhere] = useState(false)
  const [loadCount, setLoadCount] = useState(0)

  const day = entry ? new Date(entry.started_at) : parseDateKey(params.get('day'))
  const timerModePossible = isNew && isSameDay(day, new Date())
  const startMode = timerModePossible && durationText.trim() === ''
  const backTarget = dayPath(day)
  const opener = openerOf(useLocation().state)
  const leave = () => navigate(backTarget, { replace: true, state: { opener } satisfies OpenerState })

  useEffect(() => {
    if (id === undefined) return
    let current = true
    setLoadingEntry(true)
    fetchEntry(id).then(
      (found) => {
        if (!current) return
        setChangedElsewhere(false)
        setError(null)
        setEntry(found)
        if (found) {
          setProjectId(found.project_id)
          setNotes(found.description ?? '')
          setDurationText(formatHoursMinutes(elapsedSeconds(found)))
        }
        setLoadingEntry(false)
      },
      (failure: unknown) => {
        if (!current) return
        setError(failureMessage(failure))
        setLoadingEntry(false)
      },
    )
    return () => {
      current = false
    }
  }, [id, loadCount])

  // Running and invoiced entries are not edited here.
  const locked = entry !== null && (isRunning(entry) || entry.invoice_id != null)
  useEffect(() => {
    if (locked) navigate('/', { replace: true })
  }, [locked, navigate])

  // Opened, the editor takes focus to its first field as soon as it can be used.
  const form = useRef<HTMLFormElement>(null)
  const focusedOnOpen = useRef(false)
  useEffect(() => {
    if (focusedOnOpen.current || loadingEntry || projectList.loading) return
    const first = form.current?.querySelector<HTMLElement>('select:enabled, textarea:enabled, input:enabled')
    if (!first) return
    focusedOnOpen.current = true
    first.focus()
  })

  const offered = offeredProjects(projectList.projects, entry?.project_id ?? null)
  const groups = groupProjectsByClient(offered)
  const noneAvailable = !projectList.loading && offered.length === 0

  // A new form takes the first offered project (by name as the backend returned them) until the user picks one.
  const firstOffered = offered[0]?.id
  useEffect(() => {
    if (isNew && projectId === '' && firstOffered) setProjectId(firstOffered)
  }, [isNew, projectId, firstOffered])

  const submit = async (event: FormEvent) => {
    event.preventDefault()
    if (!projectId) {
      setError('Choose a project.')
      return
    }
    setSaving(true)
    try {
      if (startMode) {
        if (await start(projectId, notes)) leave()
        return
      }
      const seconds = parseDuration(durationText)
      if (seconds === null) {
        setError('Enter a duration like 1:30 or 1.5.')
        return
      }
      const trimmed = notes.trim()
      const values = {
        project_id: projectId,
        description: trimmed === '' ? null : trimmed,
        ...manualEntrySpan(day, seconds),
      }
      if (entry) {
        if ((await updateEntryIfUnchanged(entry, { ...values, paused_seconds: 0 })) === null) {
          setChangedElsewhere(true)
          return
        }
      } else {
        if (!organization) {
          setError('Choose a business first.')
          return
        }
        await createEntry(organization.id, values)
      }
      leave()
    } catch (failure) {
      setError(failureMessage(failure))
    } finally {
      setSaving(false)
    }
  }

  const remove = async () => {
    if (!entry) return
    setSaving(true)
    try {
      await deleteEntry(entry.id)
      leave()
    } catch (failure) {
      setError(failureMessage(failure))
    } finally {
      setSaving(false)
    }
  }

  const missing = !isNew && !loadingEntry && entry === null

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div className="flex shrink-0 items-center gap-2 border-b border-line px-3 py-2.5">
        <Button variant="ghost" size="icon-sm" aria-label="Back" onClick={leave}>
          <ArrowLeftIcon size={16} />
        </Button>
        <h1 className="min-w-0 flex-1 truncate text-sm font-semibold text-text">
          {isNew ? 'New time entry' : 'Edit entry'}
        </h1>
        <span className="shrink-0 text-xs text-muted">{dayLabel(day)}</span>
      </div>
      {missing ? (
        <div className="flex flex-1 flex-col items-center justify-center gap-3 p-6 text-center">
          <p className="text-sm text-muted">{error ?? 'This entry no longer exists.'}</p>
          <Button variant="secondary" size="sm" onClick={leave}>
            Back
          </Button>
        </div>
      ) : (
        <form ref={form} className="flex min-h-0 flex-1 flex-col" onSubmit={submit} noValidate>
          <fieldset
            disabled={loadingEntry || saving}
            className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto p-4"
          >
            <div className="flex flex-col gap-1.5">
              <Field label="Project">
                <SelectField
                  value={projectId}
                  disabled={noneAvailable}
                  onChange={(event) => setProjectId(event.target.value)}
                >
                  {projectId === '' ? <option value="" disabled hidden /> : null}
                  {groups.map((group) => (
                    <optgroup key={group.name} label={group.name}>
                      {group.projects.map((project) => (
                        <option key={project.id} value={project.id}>
                          {project.name}
                        </option>
                      ))}
                    </optgroup>
                  ))}
                </SelectField>
              </Field>
              {noneAvailable ? <p className="text-xs text-muted">{noProjectsHint}</p> : null}
            </div>
            <Field label="Notes">
              <textarea
                className="text-field"
                placeholder="What are you working on?"
                value={notes}
                onChange={(event) => setNotes(event.target.value)}
              />
            </Field>
            <Field label="Duration" hint={timerModePossible ? 'Leave empty to start a timer' : undefined}>
              <input
                className="text-field"
                type="text"
                inputMode="decimal"
                placeholder="0:00"
                value={durationText}
                onChange={(event) => {
                  setDurationText(event.target.value)
                  setError(null)
                }}
              />
            </Field>
            {changedElsewhere ? (
              <div role="alert" className="flex flex-col items-start gap-2 text-xs text-danger">
                <p>{changedElsewhereText}</p>
                <Button variant="secondary" size="sm" onClick={() => setLoadCount((n) => n + 1)}>
                  Load the new version
                </Button>
              </div>
            ) : null}
            {error || projectList.error ? (
              <p role="alert" className="text-xs text-danger">
                {error ?? projectList.error}
              </p>
            ) : null}
          </fieldset>
          <div className="flex shrink-0 items-center gap-2 border-t border-line px-4 py-3">
            {entry ? (
              <Button variant="danger" size="sm" disabled={saving} onClick={remove}>
                Delete
              </Button>
            ) : null}
            <Button variant="ghost" className="ml-auto" onClick={leave}>
              Cancel
            </Button>
            {/* Not before a project is chosen: a press while the list still loads would only say "Choose a project." */}
            <Button type="submit" disabled={loadingEntry || saving || noneAvailable || projectId === ''}>
              {startMode ? 'Start timer' : 'Save entry'}
            </Button>
          </div>
        </form>
      )}
    </div>
  )
}
