import communityQr from './assets/community_qr.svg';
import { SettingsFrame } from './SettingsFrame';
import './information.css';

// The join-community window (`join_community_window`): the QR code of the maker's account.
export default function JoinCommunityView() {
  return (
    <SettingsFrame view="joinCommunity" title="加入微信社群">
      <div className="k-screenshot-community">
        <p className="k-screenshot-community-lead">微信扫码关注，回复【社群】加入</p>
        <p className="k-screenshot-community-note">群内有专业运营人员服务支持</p>
        <img className="k-screenshot-community-qr" src={communityQr} width={200} height={200} alt="微信社群二维码" draggable={false} />
      </div>
    </SettingsFrame>
  );
}
