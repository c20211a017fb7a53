// (folder library anchor)
