import { create } from 'zustand';

// Raised while the gallery moves to another folder; the home page refuses gallery actions then.
export interface MigratingState {
  isMigrating: boolean;
  triggerMigratingEvent: (isMigrating: boolean) => void;
}

export const useMigratingStore = create<MigratingState>((set) => ({
  isMigrating: false,
  triggerMigratingEvent: (isMigrating) => set({ isMigrating }),
}));
