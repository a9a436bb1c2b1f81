// An upward include the check must name.
#pragma once
  #  include <host/ws_view.h>
