import { HomePage } from '../home/HomePage';

// The main window's route "/" (inside MainLayout).
export default function HomeView() {
  return <HomePage />;
}
