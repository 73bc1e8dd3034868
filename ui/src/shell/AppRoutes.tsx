import { Navigate, Route, Routes } from 'react-router'
import { SignInScreen } from '../account/SignInScreen'
import { DayScreen } from '../time/DayScreen'
import { EntryEditor } from '../time/EntryEditor'
import { AccountScreen } from './AccountScreen'
import { ClosedBusinessGate } from './ClosedBusinessGate'
import { NotificationsScreen } from './NotificationsScreen'
import { SignedInGate } from './SignedInGate'
import { TimeTrackingGate } from './TimeTrackingGate'

// SignedInGate draws the frame around every signed-in route; the two business
// gates stand only before the time-tracking screens.
export function AppRoutes() {
  return (
    <Routes>
      <Route path="/login" element={<SignInScreen />} />
      <Route element={<SignedInGate />}>
        <Route element={<ClosedBusinessGate />}>
          <Route element={<TimeTrackingGate />}>
            <Route index element={<DayScreen />} />
            <Route path="entries/new" element={<EntryEditor key="new" />} />
            <Route path="entries/:id" element={<EntryEditor />} />
          </Route>
        </Route>
        <Route path="notifications" element={<NotificationsScreen />} />
        <Route path="account" element={<AccountScreen />} />
        <Route path="*" element={<Navigate to="/" replace />} />
      </Route>
    </Routes>
  )
}
