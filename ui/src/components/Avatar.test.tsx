import { render, screen } from '@testing-library/react'
import { describe, expect, it } from 'vitest'
import { Avatar, avatarHash, avatarLetter, avatarTone } from './Avatar'

describe('avatar tone', () => {
  it.each([
    // name, hash, tone
    ['You', 89087, 5],
    ['abc', 96354, 0],
    ['a', 97, 1],
    ['A', 65, 5],
    ['Studio North', 1288647227, 5],
    ['', 0, 0],
    [' ', 32, 2],
  ])('%j hashes to %i, tone %i', (name, hash, tone) => {
    expect(avatarHash(name)).toBe(hash)
    expect(avatarTone(name)).toBe(tone)
  })

  it.each([
    ['', '?'],
    [' ', '?'],
    ['  bob', 'B'],
    ['émile', 'É'],
  ])('%j shows the letter %j', (name, letter) => {
    expect(avatarLetter(name)).toBe(letter)
  })

  it('takes the tone from the untrimmed name while the letter skips leading spaces', () => {
    render(<Avatar name="  bob" size={28} />)
    const tile = screen.getByRole('img', { name: 'bob' })
    expect(tile).toHaveTextContent('B')
    expect(tile).toHaveAttribute('data-tone', String(avatarTone('  bob')))
    expect(avatarTone('  bob')).not.toBe(avatarTone('bob'))
  })

  it('shows the picture named by the name when one is given', () => {
    render(<Avatar name="Ada" src="http://127.0.0.1:54321/a.png" size={32} />)
    expect(screen.getByRole('img', { name: 'Ada' }).tagName).toBe('IMG')
  })
})
