import { FeedbackForm } from '../feedback/FeedbackForm';
import { SettingsFrame } from './SettingsFrame';

// The problem feedback window (`feedback_window`).
export default function FeedbackView() {
  return (
    <SettingsFrame view="feedback" title="问题反馈">
      <FeedbackForm />
    </SettingsFrame>
  );
}
