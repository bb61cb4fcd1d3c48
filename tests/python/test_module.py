import veltrane
from veltrane import extension


def test_version_and_documentation():
    assert veltrane.__version__ == "1.5.4"
    assert extension.__version__ == "1.5.4"
    assert extension.__doc__ == "Design, simulation and verification of optical components."
