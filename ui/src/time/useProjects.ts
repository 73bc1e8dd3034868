import { useEffect, useState } from 'react'
import { useAuth } from '../account/AuthProvider'
import { fetchProjects } from '../offline/entries'
import type { Project } from '../backend/types'
import { failureText } from '../lib/errorText'

export const noClientGroupName = 'No client'

// Time can be tracked only on a project that is neither archived nor done.
export function canTakeTime(project: Pick<Project, 'archived_at' | 'status'>): boolean {
  return project.archived_at === null && project.status !== 'done'
}

// The projects a form offers: those that can take time, plus the edited entry's own project whatever its state.
export function offeredProjects(projects: Project[], editedProjectId: string | null): Project[] {
  return projects.filter((p) => canTakeTime(p) || p.id === editedProjectId)
}

export interface ProjectGroup {
  name: string
  projects: Project[]
}

const collator = new Intl.Collator()

// Groups by client name (same-named clients share a group), groups ordered by the
// locale's collation, projects kept in the order given.
export function groupProjectsByClient(projects: Project[]): ProjectGroup[] {
  const groups = new Map<string, Project[]>()
  for (const project of projects) {
    const name = project.client?.name ?? noClientGroupName
    const list = groups.get(name)
    if (list) list.push(project)
    else groups.set(name, [project])
  }
  return [...groups.entries()]
    .map(([name, list]) => ({ name, projects: list }))
    .sort((a, b) => collator.compare(a.name, b.name))
}

export interface ProjectsState {
  projects: Project[]
  loading: boolean
  error: string | null
}

// The active business's projects, loaded once per business while the caller stays.
export function useProjects(): ProjectsState {
  const { organization } = useAuth()
  const orgId = organization?.id ?? null
  const [state, setState] = useState<ProjectsState>({ projects: [], loading: true, error: null })

  useEffect(() => {
    if (!orgId) {
      setState({ projects: [], loading: false, error: null })
      return
    }
    let current = true
    setState((previous) => ({ ...previous, loading: true }))
    fetchProjects(orgId).then(
      (projects) => {
        if (current) setState({ projects, loading: false, error: null })
      },
      (failure: unknown) => {
        if (current) setState({ projects: [], loading: false, error: failureText(failure) })
      },
    )
    return () => {
      current = false
    }
  }, [orgId])

  return state
}
