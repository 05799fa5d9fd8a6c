"""``python -m vordapy``: the ``vordac`` command."""

from ._cli import main

raise SystemExit(main())
