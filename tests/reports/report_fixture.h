#pragma once

#include "platform/kit/testing/recording_interaction.h"

// Records every message and pick for the life of the object.
struct RecordingInteractionGuard {
  RecordingInteraction recorder;
  RecordingInteraction::Scope scope{recorder};
};
