import { describe, expect, it } from 'vitest'
import { project } from '../testing/fixtures'
import { canTakeTime, groupProjectsByClient, offeredProjects } from './useProjects'

const client = (name: string) => ({ id: `c-${name}`, name })

describe('groupProjectsByClient', () => {
  it.each([
    {
      title: 'groups ordered by client name',
      projects: [
        project({ id: 'a', name: 'Alpha', client: client('Zed') }),
        project({ id: 'b', name: 'Beta', client: client('Acme') }),
      ],
      groups: [
        ['Acme', ['Beta']],
        ['Zed', ['Alpha']],
      ],
    },
    {
      title: 'no client sorts among the names',
      projects: [
        project({ id: 'a', name: 'Alpha', client: client('Zulu') }),
        project({ id: 'b', name: 'Beta' }),
        project({ id: 'c', name: 'Gamma', client: client('Acme') }),
      ],
      groups: [
        ['Acme', ['Gamma']],
        ['No client', ['Beta']],
        ['Zulu', ['Alpha']],
      ],
    },
    {
      title: 'same-named clients share a group and keep the given order',
      projects: [
        project({ id: 'a', name: 'Alpha', client: { id: 'c1', name: 'Acme' } }),
        project({ id: 'b', name: 'Beta', client: client('Bolt') }),
        project({ id: 'c', name: 'Gamma', client: { id: 'c2', name: 'Acme' } }),
      ],
      groups: [
        ['Acme', ['Alpha', 'Gamma']],
        ['Bolt', ['Beta']],
      ],
    },
  ])('$title', ({ projects, groups }) => {
    expect(groupProjectsByClient(projects).map((g) => [g.name, g.projects.map((p) => p.name)])).toEqual(groups)
  })
})

describe('offered projects', () => {
  const open = project({ id: 'open', name: 'Open' })
  const done = project({ id: 'done', name: 'Done', status: 'done' })
  const archived = project({ id: 'arch', name: 'Archived', archived_at: '2025-01-01T00:00:00.000Z' })

  it.each([
    [open, true],
    [done, false],
    [archived, false],
  ])('%# can take time: %s', (p, expected) => {
    expect(canTakeTime(p)).toBe(expected)
  })

  it.each([
    [null, ['open']],
    ['done', ['open', 'done']],
    ['arch', ['open', 'arch']],
  ])('editing an entry on %j offers %j', (edited, ids) => {
    expect(offeredProjects([open, done, archived], edited).map((p) => p.id)).toEqual(ids)
  })
})
