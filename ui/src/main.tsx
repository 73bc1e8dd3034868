import { StrictMode } from 'react'
import { createRoot } from 'react-dom/client'
import { App } from './App'
import './style/index.css'

document.title = 'Tessary Vodivuved'

// The web view's own context menu never shows; screens open native menus of their own.
document.addEventListener('contextmenu', (event) => event.preventDefault())

const root = document.getElementById('root')
if (!root) throw new Error('Missing #root element in index.html')

createRoot(root).render(
  <StrictMode>
    <App />
  </StrictMode>,
)
