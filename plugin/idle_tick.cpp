// The instance's periodic step on the user-interface side: every 20 ms for its whole life, editor open
// or not. The host-side upkeep runs first, in a fixed order, then the preset bookkeeping.

#include "plugin/sorvo_auto_mixer.h"

void SorvoAutoMixer::OnIdle() {
  if (anticipativeState == 0) preventAnticipative();
  refreshProjectId();
  followGroupSettings();
  publishLabel();
  if (const auto* ui = GetUI()) lastPlatformScale.store(ui->GetPlatformWindowScale(), std::memory_order_relaxed);
  pollDawColour();
  // The request is consumed whether or not an editor exists: an editor opened later is built with the
  // current accent anyway. The rebuild itself belongs to the editor.
  accentChanged.exchange(false);

  // The title follows the track label also while no editor exists, so a new editor starts from it.
  WDL_FastString label;
  trackLabel(label);
  if (label != lastTrackLabel) lastTrackLabel = label;

  runPendingPresetSave();
  checkPresetModified();
}
