import { SettingsFrame } from './SettingsFrame';

// The join-community window (`join_community_window`).
export default function JoinCommunityView() {
  return <SettingsFrame view="joinCommunity" title="加入微信社群" />;
}
