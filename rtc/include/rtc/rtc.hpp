#pragma once

#include "rtc/codec.hpp"
#include "rtc/configuration.hpp"
#include "rtc/data_channel.hpp"
#include "rtc/error.hpp"
#include "rtc/ice_connection_state.hpp"
#include "rtc/media.hpp"
#include "rtc/peer_connection.hpp"
#include "rtc/session_description.hpp"
#include "rtc/settings.hpp"
