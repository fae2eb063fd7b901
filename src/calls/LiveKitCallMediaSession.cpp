#include "calls/LiveKitCallMediaSession.h"

LiveKitCallMediaSession::LiveKitCallMediaSession() = default;

LiveKitCallMediaSession::~LiveKitCallMediaSession() = default;
