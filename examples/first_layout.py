"""A first session with veltrane: grows with the package into a full layout round trip."""

import veltrane

print(f"veltrane {veltrane.__version__} ready")
