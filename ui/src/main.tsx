import { StrictMode } from 'react'
import { createRoot } from 'react-dom/client'
import './style/index.css'

function Placeholder() {
  return <main className="font-sans p-4">Tessary Vodivuved</main>
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Placeholder />
  </StrictMode>,
)
