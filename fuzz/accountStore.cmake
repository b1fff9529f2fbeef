# objutil's account store file: accounts and certificates read, set and removed.
qarsen_fuzz(accountStore)
