// jsdom's WebSocket fails on Node 20 (its events come from another realm), so
// the integration tests give the page the ws client, which speaks the same
// browser-style API.
import WebSocket from 'ws'

Object.defineProperty(globalThis, 'WebSocket', { value: WebSocket, writable: true, configurable: true })
